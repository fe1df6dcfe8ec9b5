#pragma once
// The command classes of the dispatcher's tests, served by a small
// component library that the tests register by class identifier. A test
// command reads its behaviour from its lines in the command list:
//
//   1 name            6 TestMenu result      (the menu state bits)
//   2 id count        7 TestDrag result      (the drop effect)
//   3 info flags      8 drop menu entries    (n plain entries; -1 one sub-menu)
//   4 virtual key     9 Execute              (ExecuteMode)
//   5 modifier       10 record its class identifier (1) or not (0)
//
// and writes what happens to it into the journal that the document offers
// under kJournalName: "<name> <event> <number>".

#include "kvo/com/Bstr.h"
#include "kvo/com/Unknown.h"

struct ITestJournal : IUnknown {
  static constexpr IID iid = kvo::com::MakeGuid("{2D6A4E0B-8C1F-4F3A-9B7E-5A1C3D2E4F60}");
  using Base = IUnknown;
  virtual HRESULT Write(BSTR line) = 0;

 protected:
  ~ITestJournal() = default;
};

namespace kvo::testcmd {

inline constexpr const char* kJournalName = "TESTJOURNAL";

inline constexpr CLSID CLSID_TestCommand = kvo::com::MakeGuid("{7E1B2C3D-4A5F-4B6C-8D9E-0F1A2B3C4D01}");
// The same command under a second class identifier.
inline constexpr CLSID CLSID_OtherTestCommand = kvo::com::MakeGuid("{7E1B2C3D-4A5F-4B6C-8D9E-0F1A2B3C4D02}");
// A registered class whose creation fails.
inline constexpr CLSID CLSID_BrokenTestCommand = kvo::com::MakeGuid("{7E1B2C3D-4A5F-4B6C-8D9E-0F1A2B3C4D03}");

enum ExecuteMode : LONG {
  Plain = 0,            // succeeds without an undo record
  Undoable = 1,         // writes itself, its run number and an undo text
  FailsMidRecord = 2,   // writes itself and its run number, then fails
  Fails = 3,            // fails without writing
  WritesNoCommand = 4,  // writes its run number only, without itself first
};

}  // namespace kvo::testcmd
