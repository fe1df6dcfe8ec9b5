#pragma once
// The round trip both project readers answer to: a tree read from outside
// bytes is saved as an XML document, that document must open again, and
// saving what it gives must make the same document.

#include <filesystem>
#include <string>
#include <vector>

#include "kvo/com/Bstr.h"
#include "kvo/com/ComPtr.h"
#include "kvo/interfaces/StatusCodes.h"
#include "kvo/server/FileManager.h"
#include "kvo/testing/Fuzz.h"

namespace kvo::fuzz {

inline kvo::com::Bstr PathText(const std::filesystem::path& file) { return kvo::com::Bstr::FromUtf8(file.string()); }

// Opens a project file: OpenEx's answer and the root.
inline HRESULT OpenProject(const std::filesystem::path& file, kvo::com::ComPtr<IBasic>& root) {
  auto fm = kvo::com::MakeObject<kvo::server::CFileManager>();
  IBasic* opened = nullptr;
  const HRESULT hr = fm->OpenEx(PathText(file).Get(), &opened);
  root = kvo::com::ComPtr<IBasic>::Adopt(opened);
  KVO_FUZZ_CHECK(hr == S_OK ? opened != nullptr : opened == nullptr);
  return hr;
}

// Saves the tree as an XML document; the document's lines. `whole` tells
// whether every element had an XML form.
inline std::vector<std::string> SaveProject(IBasic* root, const std::filesystem::path& file, bool* whole = nullptr) {
  auto fm = kvo::com::MakeObject<kvo::server::CFileManager>();
  const HRESULT stored = fm->StoreElementXML(root, kvo::com::Bstr(u"PROJECT").Get());
  KVO_FUZZ_CHECK(stored == S_OK || stored == kvo::status::ProjectFileIncomplete);
  if (whole) *whole = stored == S_OK;
  KVO_FUZZ_CHECK(fm->Save(PathText(file).Get()) == S_OK);
  return fm->Lines();
}

// Saved, opened and saved again: the same document. A tree with elements
// that have no XML form loses them in the first save (which says so), and
// a tree of the text format may hold what the XML form says differently
// (a project note that is no field string becomes its sub-notes), so for
// these the comparison starts one round later.
inline void CheckProjectRoundTrip(IBasic* root, bool fromText = false) {
  bool whole = false;
  auto first = SaveProject(root, ScratchFolder() / "saved.kvo", &whole);
  kvo::com::ComPtr<IBasic> again;
  KVO_FUZZ_CHECK(OpenProject(ScratchFolder() / "saved.kvo", again) == S_OK);
  if (!whole || fromText) {
    first = SaveProject(again.Get(), ScratchFolder() / "saved.kvo");
    KVO_FUZZ_CHECK(OpenProject(ScratchFolder() / "saved.kvo", again) == S_OK);
  }
  const auto second = SaveProject(again.Get(), ScratchFolder() / "saved-again.kvo");
  KVO_FUZZ_CHECK(first == second);
}

}  // namespace kvo::fuzz
