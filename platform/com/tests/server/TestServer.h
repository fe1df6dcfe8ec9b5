#pragma once
// Interfaces of the test component library. Tests include this header but
// never link the library: they reach it through the registry.

#include "kvo/com/Unknown.h"

struct ITestCounter : IUnknown {
  static constexpr IID iid = kvo::com::MakeGuid("{5B1E4F0A-2C7D-4E8B-9A61-3D0C7E2F9A01}");
  using Base = IUnknown;
  virtual HRESULT Add(LONG amount) = 0;
  virtual HRESULT Get(LONG* value) = 0;
};

// A second interface of the same object, to check identity rules.
struct ITestName : IUnknown {
  static constexpr IID iid = kvo::com::MakeGuid("{5B1E4F0A-2C7D-4E8B-9A61-3D0C7E2F9A02}");
  using Base = IUnknown;
  virtual HRESULT Name(char16_t** name) = 0;
};

inline constexpr CLSID CLSID_TestCounter = kvo::com::MakeGuid("{5B1E4F0A-2C7D-4E8B-9A61-3D0C7E2F9A10}");
inline constexpr CLSID CLSID_TestFailing = kvo::com::MakeGuid("{5B1E4F0A-2C7D-4E8B-9A61-3D0C7E2F9A11}");
// Registered only as a local server whose client side is this library.
inline constexpr CLSID CLSID_TestRemote = kvo::com::MakeGuid("{5B1E4F0A-2C7D-4E8B-9A61-3D0C7E2F9A12}");
