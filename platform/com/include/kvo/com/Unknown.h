#pragma once
// The root interfaces. An interface is an abstract struct of pure virtual
// methods in slot order, with its identifier as `iid` and its parent
// interface as `Base`; no interface has a virtual destructor (objects die
// through Release).

#include <type_traits>

#include "kvo/com/Guid.h"
#include "kvo/com/Types.h"

struct VARIANT;
struct ITypeInfo;  // type information is not offered; GetTypeInfo fails

struct IUnknown {
  static constexpr IID iid = kvo::com::MakeGuid("{00000000-0000-0000-C000-000000000046}");
  using Base = void;
  virtual HRESULT QueryInterface(REFIID riid, void** ppv) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

  // Typed QueryInterface.
  template <class I>
  HRESULT QueryInterface(I** pp) {
    return QueryInterface(I::iid, reinterpret_cast<void**>(pp));
  }

 protected:
  ~IUnknown() = default;
};

struct IClassFactory : IUnknown {
  static constexpr IID iid = kvo::com::MakeGuid("{00000001-0000-0000-C000-000000000046}");
  using Base = IUnknown;
  virtual HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) = 0;
  virtual HRESULT LockServer(BOOL lock) = 0;

 protected:
  ~IClassFactory() = default;
};

// Method invocation flags.
inline constexpr WORD DISPATCH_METHOD = 0x1;
inline constexpr WORD DISPATCH_PROPERTYGET = 0x2;
inline constexpr WORD DISPATCH_PROPERTYPUT = 0x4;
inline constexpr WORD DISPATCH_PROPERTYPUTREF = 0x8;
inline constexpr DISPID DISPID_UNKNOWN = -1;
inline constexpr DISPID DISPID_VALUE = 0;
inline constexpr DISPID DISPID_PROPERTYPUT = -3;
inline constexpr LCID LOCALE_USER_DEFAULT = 0x0400;
inline constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;

// Arguments of an automation call. As on every automation interface the
// arguments stand in reverse order: rgvarg[0] is the last argument.
struct DISPPARAMS {
  VARIANT* rgvarg = nullptr;
  DISPID* rgdispidNamedArgs = nullptr;
  UINT cArgs = 0;
  UINT cNamedArgs = 0;
};

struct EXCEPINFO {
  WORD wCode = 0;
  WORD wReserved = 0;
  char16_t* bstrSource = nullptr;
  char16_t* bstrDescription = nullptr;
  char16_t* bstrHelpFile = nullptr;
  DWORD dwHelpContext = 0;
  void* pvReserved = nullptr;
  void* pfnDeferredFillIn = nullptr;
  SCODE scode = 0;
};

struct IDispatch : IUnknown {
  static constexpr IID iid = kvo::com::MakeGuid("{00020400-0000-0000-C000-000000000046}");
  using Base = IUnknown;
  virtual HRESULT GetTypeInfoCount(UINT* count) = 0;
  virtual HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) = 0;
  virtual HRESULT GetIDsOfNames(REFIID riid, char16_t** names, UINT count, LCID lcid, DISPID* ids) = 0;
  virtual HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                         VARIANT* result, EXCEPINFO* excep, UINT* argErr) = 0;

 protected:
  ~IDispatch() = default;
};

namespace kvo::com {

// Whether interface I is, or derives from, the interface with this id.
template <class I>
constexpr bool InterfaceChainHas(REFIID riid) {
  if (riid == I::iid) return true;
  if constexpr (std::is_same_v<typename I::Base, void>) {
    return false;
  } else {
    return InterfaceChainHas<typename I::Base>(riid);
  }
}

}  // namespace kvo::com
