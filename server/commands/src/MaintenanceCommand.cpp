// The maintenance command of the people who keep the libraries: a small
// popup whose acting entries mark every text of the function-block and
// function-link libraries for translation, lock a function block, and
// repair the links of the local resources of a project. Its texts are
// English, and none of its actions can be undone.

#include <array>
#include <string>

#include "EditCommands.h"
#include "kvo/com/Variant.h"
#include "kvo/interfaces/ElementTypes.h"
#include "kvo/interfaces/ServerClasses.h"
#include "kvo/server/Message.h"
#include "kvo/server/Module.h"
#include "kvo/server/commands/FlagConverter.h"
#include "kvo/server/commands/LibraryManagers.h"
#include "kvo/sys/Hooks.h"
#include "kvo/ui/WaitCursor.h"
#include "kvo/ui/Menu.h"

namespace kvo::server {

using kvo::com::Bstr;
using kvo::com::ComPtr;

namespace {

// The acting entries of the popup; the others (1 to 5) do nothing.
enum Action : LONG { NoAction = 0, TranslateLibs = 6, LockBlock = 7, RepairProject = 8 };

// The position gives the menu id: entry i is appended with id i + 1, so "&TranslateLibs" at index
// 5 answers to TranslateLibs = 6. Inserting or reordering entries shifts the ids, and the Action
// values must then change with them.
constexpr std::array<const char*, 8> kEntries{"Update &FBs",        "Update &FLs",         "Update &Old Project",
                                              "Update &Data Files", "Create &Method File", "&TranslateLibs",
                                              "&Lock block",        "Red projekt"};

constexpr const char* kNotPossible = "Selection not possible";
constexpr const char* kTranslated = "Translate complete";
constexpr const char* kSelectBlock = "First select a FunctionBlock";

// A locked library block shows this icon.
constexpr LONG kLibraryIcon = 14;

// The format must hold a %d and a %s, since a failed find would make replace throw
// std::out_of_range. The number goes in first, so a "%d" inside the text is never mistaken for the
// placeholder.
std::string Format(const char* format, LONG type, const std::string& text) {
  std::string out = format;
  out.replace(out.find("%d"), 2, std::to_string(type));
  out.replace(out.find("%s"), 2, text);
  return out;
}

// --- marking for translation ---------------------------------------------------

enum Mark : unsigned { MarkText = 0x1, MarkNote = 0x2, MarkIni = 0x4, ClearDefault = 0x8, ClearIni = 0x10,
                       CheckIcon = 0x20, Unknown = 0x40 };

bool In(LONG t, LONG first, LONG last) { return t >= first && t <= last; }

// What marking does to an element of type t and main type m.
unsigned MarksFor(LONG t, LONG m) {
  const bool resource = In(t, 9, 23) || t == 26 || t == 27;
  if (resource) {
    // Resources of main type 8 or below are skipped silently, while a type outside the table ends
    // in Unknown and is reported.
    if (m <= 8) return 0;
    // Types 11 to 14, 16 and 23 are the resources whose ini string stays unmarked.
    const bool withIni = t == 9 || t == 10 || t == 15 || In(t, 17, 22) || t == 26 || t == 27;
    return MarkText | MarkNote | (withIni ? unsigned{MarkIni} : 0u);
  }
  if (In(t, 30, 32)) return MarkText | MarkNote;
  if (t == 33 || t == 104) return MarkText | MarkNote | MarkIni;
  if (In(t, 35, 38) || t == 41 || In(t, 100, 102)) return MarkText | MarkNote | MarkIni;
  if (t == 39 || t == 40) return MarkText | MarkNote | ClearDefault | CheckIcon;
  if (t == 105 || t == 203) return MarkNote | MarkIni;
  if (In(t, 200, 202)) return MarkText | MarkNote | ClearIni;
  // Gaps between the ranges, such as 24, 34 or 103, end here.
  return Unknown;
}

std::string Tilded(const std::string& text) { return "~" + text + "~"; }

std::string NoteOf(IBasic* e) {
  Bstr text;
  e->get_Note(text.Out());
  return text.Ansi();
}

// Frames the note in bars and wraps sub-note 0 in tildes. A note that already starts with a bar is
// left as it is, but the sub-note gets its tildes on every call.
void MarkNoteOf(IBasic* e) {
  std::string note = NoteOf(e);
  if (note.empty() || note.front() != '|') {
    const auto first = note.find_first_not_of('|');
    // The note cannot start with a bar here, so only bars at its end are cut: "abc||" becomes
    // "abc" and is stored as "|abc|", an empty note as "||".
    note = first == std::string::npos ? std::string() : note.substr(first, note.find_last_not_of('|') - first + 1);
    e->put_Note(Bstr::FromAnsi("|" + note + "|").Get());
  }
  Bstr sub;
  e->GetSubNote(0, sub.Out());
  e->PutSubNote(0, Bstr::FromAnsi(Tilded(sub.Ansi())).Get());
}

// ---------------------------------------------------------------------------

class CCmdTest final : public kvo::com::ComExtend<CCmdBase, IVisitor> {
 public:
  HRESULT Undo() override { return E_FAIL; }
  HRESULT Redo() override { return E_FAIL; }

  // The library managers get this object as their visitor, and the elements arrive here. S_OK is
  // returned even for an element that could not be marked, so the visitor never reports a failure.
  HRESULT VisitBasic(IBasic* element, LONG*) override {
    if (action_ == TranslateLibs && element) MarkForTranslation(element);
    return S_OK;
  }

 protected:
  HRESULT ExecuteCmd(LONG, LONG*) override {
    action_ = NoAction;
    const LONG chosen = ChooseEntry();
    kvo::ui::WaitCursor wait;
    switch (chosen) {
      case TranslateLibs:
        // Must be set before Translate runs, because VisitBasic ignores elements under any other
        // action.
        action_ = chosen;
        Translate();
        break;
      case LockBlock:
        action_ = chosen;
        Lock();
        break;
      case RepairProject:
        action_ = chosen;
        Repair();
        break;
      default:
        // Closing the popup without a choice returns 0 and lands here together with entries 1 to
        // 5.
        ShowMessage(kNotPossible, MbOk);
        break;
    }
    return S_OK;
  }

 private:
  static LONG ChooseEntry() {
    auto popup = kvo::ui::Menu::CreatePopup();
    for (std::size_t i = 0; i < kEntries.size(); ++i)
      popup->AppendItem(kvo::ui::MF_STRING, static_cast<unsigned>(i + 1), kEntries[i]);
    // TPM_RETURNCMD makes the call return the chosen id; ids start at 1, which keeps 0 free for no
    // choice.
    return static_cast<LONG>(kvo::ui::TrackPopupMenu(
        *popup, kvo::ui::TPM_LEFTALIGN | kvo::ui::TPM_RIGHTBUTTON | kvo::ui::TPM_NONOTIFY | kvo::ui::TPM_RETURNCMD,
        100, 100, nullptr));
  }

  // Reload follows TranslateLibs, once the library files have been rewritten. A manager that
  // cannot be had is skipped, and the closing message appears either way.
  void Translate() {
    if (const auto links = LinkManagerOf(Document())) {
      links->TranslateLibs(static_cast<IVisitor*>(this), 1);
      links->Reload();
    }
    if (const auto blocks = BlockManagerOf(Document())) {
      blocks->TranslateLibs(static_cast<IVisitor*>(this), 1);
      blocks->Reload();
    }
    ShowMessage(kTranslated, MbOk);
  }

  void MarkForTranslation(IBasic* e) {
    LONG type = 0, mainType = 0;
    e->get_type(&type);
    e->get_MainType(&mainType);
    const std::string text = ElementText(e);
    SetStatusText(Format("Translate type: %d : Text: %s", type, text));
    const unsigned marks = MarksFor(type, mainType);
    // Tested before the first put, so an element of unknown type stays unchanged.
    if (marks & Unknown) {
      kvo::sys::Beep(500, 50);
      SetStatusText(Format("Error translating type: %d : Text: %s", type, text));
      return;
    }
    if (marks & MarkText) e->put_Text(Bstr::FromAnsi(Tilded(text)).Get());
    if (marks & MarkNote) MarkNoteOf(e);
    if (marks & MarkIni) e->put_IniString(Bstr::FromAnsi(Tilded(IniStringOf(e))).Get());
    if (marks & ClearDefault) e->put_DefaultText(Bstr::FromAnsi("").Get());
    if (marks & ClearIni) e->put_IniString(Bstr::FromAnsi("").Get());
    // A check only: the texts are already marked, and another icon is reported but not replaced.
    if (marks & CheckIcon) {
      LONG icon = 0;
      e->get_Icon(&icon);
      if (icon == kLibraryIcon) {
        SetStatusText("Halmor ICON");
      } else {
        kvo::sys::Beep(1000, 20);
        kvo::sys::Beep(500, 50);
        SetStatusText(Format("Error translating type: %d : Text: %s (NOT Halmor ICON)", type, text));
      }
    }
  }

  void Lock() {
    IBasic* block = Primary();
    if (TypeOf(block) != elem::TypeFunctionBlock) {
      ShowMessage(kSelectBlock, MbOk);
      return;
    }
    CFlagConverter().Apply(block, CFlagConverter::Lock);
    block->put_Icon(kLibraryIcon);
  }

  // Resources of main type 3 link to the element four levels up, those of
  // main type 4 to the parent of their second link.
  void Repair() {
    for (const auto& e : WalkElements(GetVisitAll(), GetRootObject().Get(), 1, "")) {
      const LONG type = TypeOf(e.Get());
      // The walk has no rule, so the types are filtered here; 24, 25, 28 and 29 count too, unlike
      // in MarksFor.
      if (!In(type, 9, 29)) continue;
      LONG mainType = 0;
      e->get_MainType(&mainType);
      ComPtr<IBasic> target;
      if (mainType == elem::MainTypeRefPrimary) {
        target = e;
        // The first step gives the parent, the fourth the target; running out of parents leaves it
        // null.
        for (int up = 0; up < 4 && target; ++up) target = ParentOf(target.Get());
      } else if (mainType == elem::MainTypeRefSecondary) {
        ComPtr<IBasic> second;
        e->get_Link2(second.ReleaseAndGetAddressOf());
        target = ParentOf(second.Get());
      }
      if (target) e->put_Link(target.Get());
    }
  }

  LONG action_ = NoAction;
};

const ClassCreator kCreators[] = {
    {CLSID_CmdTest, &kvo::com::CreateObject<CCmdTest>},
};
// Its initializer registers the class when the module loads; nothing here reads the value.
[[maybe_unused]] const bool kAdded = AddClassCreators(kCreators);

}  // namespace

}  // namespace kvo::server
