#pragma once
// The editor document's automation interface. Its methods are called by
// dispatch identifier through IDispatch::Invoke; the identifier of each
// method is its position.

#include <string>
#include <string_view>

#include "kvo/com/Unknown.h"

struct IDomaroDoc : IDispatch {
  static constexpr IID iid = kvo::com::MakeGuid("{9CE3F059-C578-11D2-AA61-006008C5ECDF}");
  using Base = IDispatch;

 protected:
  ~IDomaroDoc() = default;
};

namespace kvo::doc {

enum DispId : DISPID {
  GetSelected = 1,
  RefreshViews = 2,
  SetStatusText = 3,
  SetMessageMap = 4,
  GetDataDir = 5,
  GetUserLibsDir = 6,
  Show = 7,
  GetRootObject = 8,
  Expand = 9,
  SetAcc = 10,
  GetMode = 11,
  SetMode = 12,
  SelectItem = 13,
  GetImageList = 14,
  SetHelpId = 15,
  OpenFunction = 16,
  RegisterObject = 17,
  GetObject = 18,
  GetColor = 19,
  GetAppPath = 20,
  SetModified = 21,
  SetSimInfoText = 22,
  GetProjectFilePath = 23,
  SetSimStatus = 24,
  GetModifiedFlag = 25,
  StartAnimation = 26,
  AddButton = 27,
  OpenFile = 28,
  SaveProject = 29,
  SaveDownloadFile = 30,
  GetResourceHandle = 31,
  SaveModifiedDocument = 32,
  SaveToFile = 33,
  SaveToFileEx = 34,
};

// Bits of the mode word (GetMode). The word is 16 bits, read sign-extended
// to 32; it starts at 0xFFFF and only these four bits ever change, so the
// others read as 1 and mean nothing: test single bits only.
inline constexpr LONG ModeConf = 0x1;  // configuration view
inline constexpr LONG ModeProg = 0x2;  // function view
inline constexpr LONG ModeEdit = 0x4;  // editing
inline constexpr LONG ModeSim = 0x8;   // simulation running

// The mode word as GetMode returns it from a 16-bit word.
constexpr LONG ModeWord(WORD bits) { return static_cast<LONG>(static_cast<SHORT>(bits)); }
// After start-up: configuration view and editing.
inline constexpr LONG ModeAfterStartUp = ModeWord(0xFFF5);

// The automatic backup of each running editor in the data folder:
// "autobackup.kvo" for the first, "autobackup<n>.kvo" (n from 2) for the
// others. A document opens such a file as an untitled copy: it never
// becomes a document's path nor enters the recent files.
inline std::string AutoBackupName(int slot) {
  return slot == 0 ? std::string("autobackup.kvo") : "autobackup" + std::to_string(slot + 1) + ".kvo";
}
inline bool IsAutoBackupName(std::string_view name) {
  constexpr std::string_view kStart = "autobackup", kEnd = ".kvo";
  if (name.size() < kStart.size() + kEnd.size() || name.substr(0, kStart.size()) != kStart ||
      name.substr(name.size() - kEnd.size()) != kEnd)
    return false;
  const std::string_view number = name.substr(kStart.size(), name.size() - kStart.size() - kEnd.size());
  if (number.empty()) return true;
  if (number.front() == '0') return false;
  for (char c : number) {
    if (c < '0' || c > '9') return false;
  }
  return number != "1";
}

}  // namespace kvo::doc
