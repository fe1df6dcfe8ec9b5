#pragma once
// What the editor does with an element read from a library, the clipboard
// or a definition file: a fresh copy made for the open project, put into
// it, and the project saved and opened again.

#include <filesystem>

#include "ProjectRoundTrip.h"

namespace kvo::fuzz {

// The project a new document starts from, as the installation ships it.
inline kvo::com::ComPtr<IBasic> NewProject() {
  kvo::com::ComPtr<IBasic> root;
  KVO_FUZZ_CHECK(OpenProject(std::filesystem::path(KVO_NEW_DOCUMENT), root) == S_OK);
  return root;
}

// The fresh copy of a record for `project`, put under its root; the
// project must then save and open again.
inline void PasteIntoProject(IFileManager2& file, LONG record, IBasic* project) {
  kvo::com::ComPtr<IBasic> element;
  const HRESULT made = file.CreateElementEx(record, project, element.ReleaseAndGetAddressOf());
  KVO_FUZZ_CHECK(SUCCEEDED(made) ? element != nullptr : element == nullptr);
  if (!element) return;
  if (FAILED(project->InsertChild(element.Get(), nullptr))) return;
  SaveProject(project, ScratchFolder() / "pasted.kvo");
  kvo::com::ComPtr<IBasic> again;
  KVO_FUZZ_CHECK(OpenProject(ScratchFolder() / "pasted.kvo", again) == S_OK);
}

}  // namespace kvo::fuzz
