#pragma once
// What the editing commands share: the undo and redo of a record that
// holds one element, the element's tree neighbours, and the reading of the
// first element of a definition file.

#include <string>
#include <string_view>
#include <vector>

#include "kvo/com/Bstr.h"
#include "kvo/com/ComPtr.h"
#include "kvo/interfaces/CmdStore.h"
#include "kvo/interfaces/ServerInterfaces.h"
#include "kvo/server/commands/CmdBase.h"
#include "kvo/server/commands/LibraryManagers.h"

namespace kvo::server {

// --- elements -------------------------------------------------------------------------

kvo::com::ComPtr<IBasic> ParentOf(IBasic* element);
kvo::com::ComPtr<IBasic> FirstChildOf(IBasic* element);
kvo::com::ComPtr<IBasic> NextSiblingOf(IBasic* element);
kvo::com::ComPtr<IBasic> PrevSiblingOf(IBasic* element);
// The elements the element links to (Link, Link2); null without an element.
kvo::com::ComPtr<IBasic> LinkOf(IBasic* element);
kvo::com::ComPtr<IBasic> Link2Of(IBasic* element);
// The next sibling of the element's first child; null when there is none.
kvo::com::ComPtr<IBasic> SecondChildOf(IBasic* element);
LONG TypeOf(IBasic* element);
bool SameElement(IUnknown* a, IUnknown* b);
// `inner` is `outer` or lies in its subtree.
bool IsWithin(IBasic* inner, IBasic* outer);
// Moves every child of `from`, in order, to the end of `to`'s children.
void MoveChildren(IBasic* from, IBasic* to);
// Every occurrence of `what` in the text replaced by `with`.
void ReplaceAll(std::string& text, std::string_view what, std::string_view with);
// The element's Text and IniString; empty without an element.
std::string ElementText(IBasic* element);
std::string IniStringOf(IBasic* element);
// The elements a walk from `start` along `route` selects by `rule`, in walk
// order; a walk object's collection is replaced by its next walk, so the
// elements are kept here.
std::vector<kvo::com::ComPtr<IBasic>> WalkElements(IVisitAll* visit, IBasic* start, LONG route,
                                                   std::string_view rule);
// `start` and every element of its subtree that `rule` selects (an empty
// rule: all), through a walk object of its own.
std::vector<kvo::com::ComPtr<IBasic>> SubtreeElements(IBasic* start, std::string_view rule = {});
// An element read from a store, as IBasic (null when it is none).
kvo::com::ComPtr<IBasic> AsBasicElement(const kvo::com::ComPtr<IUnknown>& object);

// --- the clipboard and definition files --------------------------------------------------

// The data folder and a file in it, joined as the file manager takes paths.
std::string DataFile(std::string_view dataDir, std::string_view name);

// The status text of a command whose file cannot be read.
std::string FileMissingText(std::string_view path);

// --- undo and redo of one element ----------------------------------------------------------

// A command whose record is the command and one element: the element is
// created by the execution (undo deletes it, redo restores it) or deleted
// by it (undo restores it, redo deletes it again). The element read back is
// kept in the primary or the secondary slot.
class CElementRecordCmd : public CCmdBase {
 public:
  HRESULT Undo() override;
  HRESULT Redo() override;

 protected:
  enum class Kind { Created, Deleted };
  enum class Slot { Primary, Secondary };
  CElementRecordCmd(Kind kind, Slot slot) : kind_(kind), slot_(slot) {}

  // Writes the command and the element to the undo store with its text.
  HRESULT WriteUndoRecord(IBasic* element);

 private:
  HRESULT Replay(LONG from, LONG to, bool restore);

  Kind kind_;
  Slot slot_;
};

// A command that inserts the first element of a definition file of the
// data folder: the file name is one more settings line after the rule sets.
class CDefinitionFileCmd : public CElementRecordCmd {
 public:
  HRESULT SetupCmd(IUnknown* store, IUnknown* document, LONG baseId) override;

 protected:
  CDefinitionFileCmd(Kind kind, Slot slot) : CElementRecordCmd(kind, slot) {}

  // A new copy of the file's first element with fresh ids of the open
  // project, kept as S (emptied first). E_FAIL with a status text when the
  // file cannot be read; E_FAIL when it holds no element.
  HRESULT CreateFromFile(kvo::com::ComPtr<IBasic>& element);

  // What reading the first element of a definition file gave.
  enum class Read { Done, Unreadable, NoElement };
  // A new copy of the first element of a file of the data folder, with
  // fresh ids of the open project; neither kept nor reported.
  Read ReadDefinition(std::string_view fileName, kvo::com::ComPtr<IBasic>& element);
  // ReadDefinition of the command's own file; a file that cannot be read
  // is reported in the status bar.
  Read ReadOwnDefinition(kvo::com::ComPtr<IBasic>& element);

 private:
  std::string fileName_;
};

// --- the library managers and the links they make ----------------------------------

// The function-link manager the document publishes; null without one.
kvo::com::ComPtr<ICmdFLManager> LinkManagerOf(IDispatch* document);
// The function-block manager the document publishes; null without one.
kvo::com::ComPtr<ICmdFBManager> BlockManagerOf(IDispatch* document);

// A command whose ids and links come from the function-link manager: it
// claims the ids the manager's Init answers (none without a manager), and
// its execution makes the link of the chosen id from P to S.
class CLinkCmd : public CElementRecordCmd {
 public:
  HRESULT SetupCmd(IUnknown* store, IUnknown* document, LONG baseId) override;

 protected:
  CLinkCmd() : CElementRecordCmd(Kind::Created, Slot::Secondary) {}

  // The ids come from the manager.
  HRESULT Register() override { return S_OK; }
  unsigned ElementsNeeded() const override { return NeedsPrimary | NeedsSecondary; }
  kvo::com::ComPtr<ICmdFLManager> Manager() { return LinkManagerOf(Document()); }
  // P and S exchanged first when asked; the link made with its undo record,
  // and the status text in every case.
  HRESULT MakeLink(ICmdFLManager* manager, LONG commandId, bool exchange);
};

// Creates a new copy of the first element of the file held by `files`,
// with fresh ids of the document's project, and closes the file.
HRESULT CreateFreshCopy(IFileManager2* files, IBasic* project, kvo::com::ComPtr<IBasic>& element);

}  // namespace kvo::server
