#pragma once
// The string table of a program's resources, reached through an interface:
// the editor's document answers it besides IDomaroDoc, so a library can show
// the editor's own texts without taking an address for a resource handle.

#include "kvo/com/Bstr.h"
#include "kvo/com/Unknown.h"

struct IResourceStrings : IUnknown {
  static constexpr IID iid = kvo::com::MakeGuid("{0C3F8B6E-5A21-4D97-B4E8-6F2A91D7C350}");
  using Base = IUnknown;
  // The text of string `id` (Windows-1252): S_OK with the text, S_FALSE and
  // no text (null) when the program has no such string.
  virtual HRESULT LoadString(UINT id, BSTR* text) = 0;

 protected:
  ~IResourceStrings() = default;
};
