/*
 * Builds element trees in memory and stores them through the file manager as definition files, two
 * libraries and a new-project template. GenerateAll runs the writers one after another and stops
 * at the first that fails. Builders create elements with Make and link them with Add or Build; a
 * step that fails yields an empty pointer, which the writers turn into an error text. Trees pass
 * TimersTick before they are stored. The static tables drive both the writing and part of the list
 * in GeneratedFiles, so the two have to stay in step.
 */
#include "kvo/datagen/Generate.h"

#include <system_error>

#include "kvo/com/Bstr.h"
#include "kvo/com/Date.h"
#include "kvo/interfaces/ElementTypes.h"
#include "kvo/interfaces/ServerClasses.h"
#include "kvo/server/FileManager.h"
#include "kvo/server/Module.h"
#include "kvo/sys/Text.h"

namespace kvo::datagen {

using kvo::com::Bstr;
using kvo::com::ComPtr;
namespace elem = kvo::elem;

namespace {

// What the user may do with the parts the template adds around the old
// program's containers (the containers themselves take the old flags).
constexpr LONG kContainerFlags = elem::FlagInsert | elem::FlagSort | elem::FlagEditText | elem::FlagEditNote;
// Programs can be deleted, moved and copied as a whole, which the containers inside them cannot;
// sorting is left to the containers.
constexpr LONG kProgramFlags = elem::FlagDelete | elem::FlagInsert | elem::FlagMove | elem::FlagCopy |
                               elem::FlagEditText | elem::FlagEditNote;

// An element of the library's class with its texts (UTF-8 here) and numbers.
// A main type below 0 keeps the one the class gives itself.
ComPtr<IBasic> Make(REFCLSID clsid, LONG type, LONG mainType, const char* text, LONG flags, const char* note = "",
                    const char* iniString = "") {
  // An empty pointer comes back when the object cannot be created. Add, Build and WriteRecord all
  // treat that as a failure, so most builders can nest calls to this without a check after each.
  ComPtr<IBasic> e;
  if (FAILED(kvo::server::CreateServerObject(clsid, IBasic::iid, e.PutVoid())) || !e) return {};
  // The type also picks the picture: type 110 keeps picture 110 and type 111 gets picture 1. The
  // subtraction is done once, so a type of up to 220 stays inside the strip.
  e->put_type(type);
  // One picture per kind: the editor's strip holds pictures 0 to 110.
  e->put_Icon(type <= 110 ? type : type - 110);
  if (mainType >= 0) e->put_MainType(mainType);
  e->put_flags(flags);
  e->put_Text(Bstr::FromUtf8(text).Get());
  // Empty texts are not written at all, which leaves the note and the ini string as the class set
  // them up.
  if (*note) e->PutSubNote(0, Bstr::FromUtf8(note).Get());
  if (*iniString) e->put_IniString(Bstr::FromUtf8(iniString).Get());
  return e;
}

// Null on either side gives false before anything is dereferenced. This is how a failed Make or
// Group reaches the end of a builder's chain of calls without checks in between.
bool Add(IBasic* parent, IBasic* child) { return parent && child && SUCCEEDED(parent->InsertChild(child, nullptr)); }

// The element must not be null; the result is empty when it has no child. Together with Next this
// gives the loop over the children of one element.
ComPtr<IBasic> FirstChild(IBasic* e) {
  ComPtr<IBasic> c;
  e->get_Child(c.ReleaseAndGetAddressOf());
  return c;
}

// The sibling is fetched with its own reference before the caller's assignment lets go of the old
// one, so "c = Next(c.Get())" is a valid step of a loop. After the last sibling the result is
// empty and the loop ends.
ComPtr<IBasic> Next(IBasic* e) {
  ComPtr<IBasic> s;
  e->get_Sibling(s.ReleaseAndGetAddressOf());
  return s;
}

// A text-format record file; with `xml`, a project file in the format the
// editor saves.
bool WriteRecord(IBasic* root, const char* type, const std::filesystem::path& file, std::string* error,
                 bool xml = false) {
  // Checked before the folder is made, so a refused tree leaves nothing on disk and the error
  // names the timer. A null root passes this check and is caught further down, with the general
  // message.
  if (!TimersTick(root, error)) return false;
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  // Each file gets a manager of its own, so no record of an earlier file can end up in this one.
  auto fm = kvo::com::MakeObject<kvo::server::CFileManager>();
  // The order of the conditions is the order of the work: the tree is stored in the manager first
  // and saved only when that succeeded. A null root, a failed store and a failed save share one
  // message.
  if (!root || !fm ||
      FAILED(xml ? fm->StoreElementXML(root, Bstr::FromUtf8(type).Get())
                 : fm->StoreElement(root, Bstr::FromUtf8(type).Get())) ||
      FAILED(fm->Save(Bstr::FromUtf8(file.string()).Get()))) {
    if (error) *error = "cannot write " + file.string();
    return false;
  }
  return true;
}

}  // namespace

// Walks the tree depth first: a loop runs over the children and a recursive call goes one level
// down. Siblings of the root itself are not visited. A null root counts as fine, so callers that
// need a tree have to test for it themselves.
bool TimersTick(IBasic* root, std::string* error) {
  if (!root) return true;
  LONG type = 0, flags = 0;
  root->get_type(&type);
  root->get_flags(&flags);
  // Only timers are tested; other types may carry the flag or not.
  if (type == elem::TypeTimer && !(static_cast<ULONG>(flags) & elem::FlagSystemResource)) {
    if (error) {
      Bstr text;
      root->get_Text(text.Out());
      *error = "the timer \"" + text.Utf8() + "\" would never count: flag bit 18 is missing";
    }
    return false;
  }
  ComPtr<IBasic> child;
  root->get_Child(child.ReleaseAndGetAddressOf());
  while (child) {
    // The first timer found ends the whole walk, so the error text is written once and is not
    // replaced by a later one.
    if (!TimersTick(child.Get(), error)) return false;
    // The sibling is read while the current child is still held, and only then takes its place.
    ComPtr<IBasic> next;
    child->get_Sibling(next.ReleaseAndGetAddressOf());
    child = std::move(next);
  }
  return true;
}

// Makes all parts first and links them afterwards. The result is either the complete tree or
// empty, never a part of it. The file progIf.def carries the same title and note but another
// shape: IfProgram puts the conditions and both branches directly below the program, without the
// sub-program in between.
ComPtr<IBasic> ConditionalProgramTemplate() {
  using namespace kvo::server;
  auto program = Make(CLSID_Application, elem::TypeProgramConditional, 0, "Betinget program", kProgramFlags,
                      "Udfører sine handlinger, når betingelserne er opfyldt, og ellers de andre");
  auto events = Make(CLSID_Events, elem::TypeEvents, 0, "Hændelser", kContainerFlags);
  auto actions = Make(CLSID_Actions, elem::TypeActions, 1, "Handlinger", kContainerFlags);
  auto branch = Make(CLSID_Application, elem::TypeProgramSub, 0, "Hvis", kProgramFlags);
  // The ini string lists the choices between bars: all conditions must hold, or one is enough.
  // IfProgram and CaseGroup use the same text through kLogic.
  auto conditions = Make(CLSID_Conditions, elem::TypeConditions, 0, "Betingelser", kContainerFlags, "",
                         "|Alle betingelser skal være opfyldt (OG)|Én betingelse skal være opfyldt (ELLER)|");
  // Both branches are actions containers of the same type. What tells them apart, besides text and
  // position, is the main type: 1 for the then-branch, 0 for the else-branch. The outer actions
  // container has 1 as well.
  auto then = Make(CLSID_Actions, elem::TypeActions, 1, "Så", kContainerFlags);
  auto otherwise = Make(CLSID_Actions, elem::TypeActions, 0, "Ellers", kContainerFlags);
  // The conditions are evaluated from left to right, so this line fixes the order in which the
  // children are inserted: events before actions, then conditions, then-branch and else-branch.
  // Moving a call here changes the template.
  if (!Add(program.Get(), events.Get()) || !Add(program.Get(), actions.Get()) || !Add(actions.Get(), branch.Get()) ||
      !Add(branch.Get(), conditions.Get()) || !Add(branch.Get(), then.Get()) || !Add(branch.Get(), otherwise.Get()))
    return {};
  return program;
}

namespace {

// Without FlagInsert: the blocks and links of the library have a fixed set of parts. EmptyBlock
// adds the flag for the block that the installer fills himself.
constexpr LONG kBlockFlags = elem::FlagDelete | elem::FlagMove | elem::FlagCopy | elem::FlagEditText | elem::FlagEditNote;
// Parts of a block can be renamed and annotated, but not deleted, moved or copied on their own.
constexpr LONG kPartFlags = elem::FlagEditText | elem::FlagEditNote;

// One library entry: its element and the header values the store dialogs
// give it (the user and the date are the installation's own).
struct LibraryEntry {
  // Empty when the builder failed; WriteLibrary then refuses the whole library.
  ComPtr<IBasic> element;
  const char* category;
  // The two types reach the file for function links only; entries for function blocks leave them
  // at 0.
  LONG primaryType = 0;
  LONG secondaryType = 0;
};

// Returns the group so that the caller can fill it, or an empty pointer when it could not be made
// or hung below the parent. An Add to that empty group fails in turn.
ComPtr<IBasic> Group(IBasic* parent, LONG type, const char* text) {
  auto group = Make(kvo::server::CLSID_Simple, type, 0, text, kPartFlags);
  return Add(parent, group.Get()) ? group : ComPtr<IBasic>();
}

// A function block with its inputs, outputs and settings.
ComPtr<IBasic> Block(const char* text, const char* note, std::initializer_list<std::pair<LONG, const char*>> parts) {
  using namespace kvo::server;
  // Each part is a group type and the name of one member. Members of one type share a group, which
  // is made when the first of them comes up. "Gardin" lists five parts and asks for three groups:
  // two inputs, two outputs and one setting.
  auto block = Make(CLSID_FB, elem::TypeFunctionBlock, 0, text, kBlockFlags, note);
  for (const auto& [groupType, member] : parts) {
    const char* groupText = groupType == elem::TypeInputs ? "Indgange" : groupType == elem::TypeOutputs ? "Udgange"
                                                                                                       : "Indstillinger";
    ComPtr<IBasic> group;
    // Looks the group up in the tree instead of remembering it, so the parts may come in any order
    // and a group that the block already has is used again.
    for (ComPtr<IBasic> c = FirstChild(block.Get()); c; c = Next(c.Get())) {
      LONG t = 0;
      c->get_type(&t);
      if (t == groupType) group = c;
    }
    if (!group) group = Group(block.Get(), groupType, groupText);
    // Settings become timers, inputs and outputs become flags. The timers need FlagSystemResource
    // here, because WriteLibrary runs TimersTick on every entry and would refuse the library
    // without it.
    const bool timer = groupType == elem::TypeSettings;
    auto element = timer ? Make(CLSID_MyTimer, elem::TypeTimer, 0, member, kPartFlags | elem::FlagSystemResource)
                         : Make(CLSID_Bool, elem::TypeFlag, 0, member, kPartFlags);
    if (!Add(group.Get(), element.Get())) return {};
  }
  return block;
}

// A function link whose input proxy stands for the controlling element and
// whose output proxy for the controlled one.
ComPtr<IBasic> FunctionLink(const char* text, const char* note, LONG inType, LONG outType) {
  using namespace kvo::server;
  // Takes the types of the two ends from the caller, since the same shape serves the sample links
  // and the empty link in fl.def. The input proxy gets the primary reference as its main type and
  // the output proxy the secondary one.
  auto link = Make(CLSID_FL, elem::TypeFunctionLink, 0, text, kBlockFlags, note);
  auto inputs = Group(link.Get(), elem::TypeInputs, "Indgange");
  auto outputs = Group(link.Get(), elem::TypeOutputs, "Udgange");
  // The temporary pointers from Make live until the whole condition has been evaluated, so the raw
  // pointers stay valid while Add runs.
  if (!Add(inputs.Get(), Make(CLSID_ResProxyIn, inType, elem::MainTypeRefPrimary, "Styrer", 0).Get()) ||
      !Add(outputs.Get(), Make(CLSID_ResProxyOut, outType, elem::MainTypeRefSecondary, "Styres", 0).Get()))
    return {};
  return link;
}

// Puts all entries into one manager and saves once at the end, unlike WriteRecord, which writes
// one tree per file. Because of that, an entry that is empty or has a timer without its flag
// leaves no library file behind.
bool WriteLibrary(const std::vector<LibraryEntry>& entries, const char* type, const std::filesystem::path& file,
                  std::string* error) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  auto fm = kvo::com::MakeObject<kvo::server::CFileManager>();
  // Expects text in the ANSI code page, not UTF-8. The name and the note are therefore read with
  // Ansi(), and the category, a UTF-8 literal, is converted first.
  auto text = [&](const char* tag, const std::string& value) {
    fm->SetInfoString(Bstr::FromUtf8(tag).Get(), Bstr::FromAnsi(value).Get());
  };
  auto number = [&](const char* tag, LONG value) { fm->SetInfoLong(Bstr::FromUtf8(tag).Get(), value); };
  // Compared as a string_view, because == between two char pointers would compare addresses and
  // not the letters.
  const bool links = std::string_view(type) == "FL";
  for (const LibraryEntry& entry : entries) {
    // The null test has to come first: TimersTick returns true for a null element and would let a
    // failed entry through.
    if (!entry.element || !TimersTick(entry.element.Get(), error)) {
      // The general message is filled in only while the error is still empty, so the more exact
      // reason from TimersTick is kept.
      if (error && error->empty()) *error = "an entry of " + file.string() + " could not be built";
      return false;
    }
    // The info calls below name no record. They therefore have to stay between the StoreElement of
    // their own entry and that of the next.
    if (FAILED(fm->StoreElement(entry.element.Get(), Bstr::FromUtf8(type).Get()))) break;
    Bstr name, note;
    entry.element->get_Text(name.Out());
    // Slot 0 is where Make puts the note, so the description in the header repeats the element's
    // own note.
    entry.element->GetSubNote(0, note.Out());
    text("TEXT", name.Ansi());
    if (links) {
      number("PRIMARYTYPE", entry.primaryType);
      number("SECONDARYTYPE", entry.secondaryType);
    }
    text("DESCRIBTION", note.Ansi());
    text("APPVERSION", "3000");
    text("CAT", kvo::sys::Utf8ToAnsi(entry.category));
    text("USER", "Halmor");
    // The user, the version and the date are constants, so these header values are the same on
    // every run.
    text("DATE", "01-03-2026 12:00:00");
  }
  if (FAILED(fm->Save(Bstr::FromUtf8(file.string()).Get()))) {
    if (error) *error = "cannot write " + file.string();
    return false;
  }
  return true;
}

}  // namespace

// Builds new elements on every call. A block that could not be built stays in the list with an
// empty element; WriteLibrary is the one that notices and reports it.
static std::vector<LibraryEntry> SampleBlocks() {
  return {
      {Block("Trappelys", "Tænder lyset ved et tryk og slukker det igen, når tiden er gået",
             {{elem::TypeInputs, "Tryk"}, {elem::TypeOutputs, "Lys"}, {elem::TypeSettings, "Brændetid"}}),
       "Lys"},
      {Block("Impulsrelæ", "Skifter udgangen ved hvert tryk", {{elem::TypeInputs, "Tryk"}, {elem::TypeOutputs, "Udgang"}}),
       "Lys"},
      {Block("Dæmpning", "Dæmper lyset op og ned med to tryk",
             {{elem::TypeInputs, "Op"}, {elem::TypeInputs, "Ned"}, {elem::TypeOutputs, "Niveau"}}),
       "Lys/Dæmpere"},
      {Block("Gardin", "Kører gardinet op og ned",
             {{elem::TypeInputs, "Op"}, {elem::TypeInputs, "Ned"}, {elem::TypeOutputs, "Motor op"},
              {elem::TypeOutputs, "Motor ned"}, {elem::TypeSettings, "Køretid"}}),
       "Gardiner"},
      {Block("Alarm", "Tænder sirenen, når en dør åbnes under overvågning",
             {{elem::TypeInputs, "Dør"}, {elem::TypeInputs, "Overvågning"}, {elem::TypeOutputs, "Sirene"}}),
       ""},
  };
}

// The two types appear twice in each entry: in the proxies, through FunctionLink, and in the
// header values of the entry. Nothing compares them, so both have to be changed together. "Tryk
// skifter", for example, has TypeInput and TypeOutput in both places.
static std::vector<LibraryEntry> SampleLinks() {
  return {
      {FunctionLink("Modsat", "%S er slukket, når %P er tændt", elem::TypeFlag, elem::TypeOutput), "", elem::TypeFlag,
       elem::TypeOutput},
      {FunctionLink("Forsinket", "%S følger %P efter en pause", elem::TypeFlag, elem::TypeOutput), "Tid",
       elem::TypeFlag, elem::TypeOutput},
      {FunctionLink("Tryk skifter", "Hvert tryk på %P skifter %S", elem::TypeInput, elem::TypeOutput), "",
       elem::TypeInput, elem::TypeOutput},
  };
}

namespace {

// A fixed folder: the user fills it but does not delete, move or copy it.
bool AddFolder(IBasic* parent, LONG type, const char* text, const char* note) {
  return Add(parent, Make(kvo::server::CLSID_Simple, type, 0, text, kContainerFlags, note).Get());
}

}  // namespace

// Every element below the project takes its unique id from the project, as
// the editing commands do for the elements they insert.
void GiveIds(IProject* project, IBasic* e) {
  // Covers the given element, the siblings after it and everything below them; siblings before it
  // are left out. A caller therefore starts with the first child of a parent.
  for (ComPtr<IBasic> c(e); c; c = Next(c.Get())) {
    LONG type = 0, mainType = 0, id = 0;
    c->get_type(&type);
    c->get_MainType(&mainType);
    ComPtr<IIdent> ident;
    // An id is drawn only after the element has shown that it can take one. An element without
    // IIdent is passed over, but its children are still visited.
    if (SUCCEEDED(c->QueryInterface(IIdent::iid, ident.PutVoid())) &&
        SUCCEEDED(project->CreateUniqueIdEx(type, mainType, &id)))
      ident->SetID(id);
    if (auto child = FirstChild(c.Get())) GiveIds(project, child.Get());
  }
}

// Works in three steps whose order matters: the tree is completed, then the ids are given, then
// the date is set. A folder added after GiveIds would have no id from the project. An empty result
// makes WriteRecord report that newDoc.kvt cannot be written.
ComPtr<IBasic> NewProjectTemplate() {
  using namespace kvo::server;
  // The project's note holds the customer and installer data, filled in later.
  auto project = Make(CLSID_Project, elem::TypeProject, 0, "Nyt projekt", elem::FlagEditText | elem::FlagEditNote);
  auto controller = Make(CLSID_KVOCtrl, elem::TypeController, 0, "KVO styreenhed",
                         elem::FlagEditText | elem::FlagEditNote, "Styreenheden og dens moduler");
  // The controller is hung below the project before it gets its own folders. The folders appear in
  // the order of these calls, with the groups folder after the controller.
  if (!project || !Add(project.Get(), controller.Get()) ||
      !AddFolder(controller.Get(), elem::TypeInputModules, "Indgangsmoduler", "Modulerne med styreenhedens indgange") ||
      !AddFolder(controller.Get(), elem::TypeOutputModules, "Udgangsmoduler", "Modulerne med styreenhedens udgange") ||
      !AddFolder(controller.Get(), elem::TypeRs485Modules, "RS485 modemer", "Modemerne på RS485-bussen") ||
      // The panes show the project's groups with their resources and
      // functions; resources and programs of a function show when it opens.
      !AddFolder(project.Get(), elem::TypeGroups, "Grupper", "Installationens rum og funktioner"))
    return {};
  ComPtr<IProject> ids;
  if (FAILED(project->QueryInterface(IProject::iid, ids.PutVoid()))) return {};
  // Starts below the project, so the project itself gets no id here. The walk takes the
  // controller, then the folders inside it, then the groups folder.
  GiveIds(ids.Get(), FirstChild(project.Get()).Get());
  // A new project's time stamp is the template's date until it is saved and
  // opened again; reports need a real one (a fixed date keeps the file the
  // same on every run).
  const auto made = kvo::com::DateFromParts(2026, 12, 17, 8, 0);
  // The date is optional and is tested before it is dereferenced; 17 December 2026, 8:00, is a
  // valid one.
  if (!made || FAILED(ids->SetModifiedDate(*made))) return {};
  return project;
}

namespace {

// Links are removed with the element they hang below or on their own; their
// tree text comes from the resource on the other side.
constexpr LONG kLinkFlags = elem::FlagDelete | elem::FlagEditNote;

// One row gives one file with a single element and no children. The members follow the arguments
// of Make, with the flags left out because all links share kLinkFlags.
struct LinkDefinition {
  const char* file;
  // A pointer, so the table needs no more than the address of the class id while it is
  // initialised; the id itself is read when the file is written.
  const CLSID* clsid;
  LONG type;
  LONG mainType;
  const char* text;
};

// GeneratedFiles lists these files by name and does not walk this table, so a new row needs an
// entry there too.
const LinkDefinition kLinkDefinitions[] = {
    {"linkFromRes.def", &kvo::server::CLSID_LinkFromRes, elem::TypeLinkOutResource, 5, "Styrer"},
    {"linkToRes.def", &kvo::server::CLSID_LinkToRes, elem::TypeLinkInResource, 6, "Styres af"},
    {"doubleLink.def", &kvo::server::CLSID_DoubleLink, elem::TypeDoubleLink, 6, "Dobbelt link"},
    {"linkToProxy.def", &kvo::server::CLSID_LinkToProxy, elem::TypeLinkOutProxy, 1, "Styrer funktion"},
    {"linkFromProxy.def", &kvo::server::CLSID_LinkFromProxy, elem::TypeLinkInProxy, 2, "Styres af funktion"},
};

// Stops at the first file that fails and leaves the ones before it on disk. The error text belongs
// to the file that failed.
bool WriteLinkDefinitions(const std::filesystem::path& dataFolder, std::string* error) {
  for (const LinkDefinition& d : kLinkDefinitions)
    if (!WriteRecord(Make(*d.clsid, d.type, d.mainType, d.text, kLinkFlags).Get(), "LINK", dataFolder / d.file, error))
      return false;
  // A new function link starts with one input and one output of the flag
  // type; the link command gives them the types of the two ends.
  return WriteRecord(FunctionLink("Ny funktion", "%S følger %P", elem::TypeFlag, elem::TypeFlag).Get(), "FL",
                     dataFolder / "fl.def", error);
}

}  // namespace

namespace {

// What the user may do with an element he inserted himself.
constexpr LONG kOwnFlags = elem::FlagDelete | elem::FlagMove | elem::FlagCopy | elem::FlagSort | elem::FlagEditText |
                           elem::FlagEditNote;
// Adds changing, reading and writing the value to what the user may do with his own elements.
// Timers get one more flag in MakeResource.
constexpr LONG kResourceFlags = kOwnFlags | elem::FlagEditValue | elem::FlagRead | elem::FlagWrite;
// The off text comes first and the on text second; the resources and terminals that use this list
// start with the value "0".
constexpr const char* kOffOn = "|Fra|Til|";

// One resource an installer inserts; also the constant of a case of its type.
struct ResourceDefinition {
  const char* file;
  const CLSID* clsid;
  LONG type;
  LONG mainType;  // below 0: the class's own
  const char* text;
  const char* iniString;
  // Empty leaves the value that the class starts with.
  const char* value;
  const char* note;
};

// The order of the rows matters: MethodFiles picks its constants by index, 3 for the integer, 5
// for the time of day, 6 for the date, 7 for the enum and 8 for the weekday. A row inserted before
// one of these shifts them, and the method files would get the constant of another type. New rows
// belong at the end.
const ResourceDefinition kResources[] = {
    {"flag.def", &kvo::server::CLSID_Bool, elem::TypeFlag, 10, "Flag", kOffOn, "0", "Et flag til programmerne"},
    {"input.def", &kvo::server::CLSID_Bool, elem::TypeInput, 10, "Indgang", kOffOn, "0", "En indgang til programmerne"},
    {"output.def", &kvo::server::CLSID_Bool, elem::TypeOutput, 10, "Udgang", kOffOn, "0", "En udgang til programmerne"},
    {"integer.def", &kvo::server::CLSID_Int, elem::TypeInteger, -1, "Heltal", "|0|100|", "0", "Et tal fra 0 til 100"},
    {"counter.def", &kvo::server::CLSID_Int, elem::TypeCounter, -1, "Tæller", "|0|9999|", "0", "Tæller fra 0 til 9999"},
    {"timeofday.def", &kvo::server::CLSID_Clock, elem::TypeTimeOfDay, elem::TypeTimeOfDay, "Klokkeslæt", "", "",
     "Et tidspunkt på dagen"},
    {"date.def", &kvo::server::CLSID_Date, elem::TypeDate, -1, "Dato", "", "", "En dato i året"},
    {"enum.def", &kvo::server::CLSID_Enum, elem::TypeEnum, -1, "Valg", "|Et|To|Tre|", "0", "Et valg mellem flere"},
    {"weekday.def", &kvo::server::CLSID_WeekDay, elem::TypeWeekDay, -1, "Ugedag", "", "", "En eller flere ugedage"},
    {"timer.def", &kvo::server::CLSID_MyTimer, elem::TypeTimer, elem::TypeTimer, "Timer", "", "000030000",
     "Tæller 30 sekunder ned, når den startes"},
};

// A constant keeps the class's main type where the class gives it a meaning.
LONG MainTypeConstantOf(const ResourceDefinition& d) { return d.mainType >= 0 ? d.mainType : elem::MainTypeConstant; }

// Serves the resource and the constant alike; the caller chooses the text and the main type, the
// rest comes from the row. Timers get FlagSystemResource, without which WriteRecord would refuse
// both of their files.
ComPtr<IBasic> MakeResource(const ResourceDefinition& d, const char* text, LONG mainType) {
  const LONG flags = d.type == elem::TypeTimer ? kResourceFlags | elem::FlagSystemResource : kResourceFlags;
  auto e = Make(*d.clsid, d.type, mainType, text, flags, d.note, d.iniString);
  if (e && *d.value) e->put_Value(Bstr::FromUtf8(d.value).Get());
  return e;
}

// Writes two files per row: the resource under its own name and the constant as "m", the type
// number and ".def". The type must be unique in the table, or a later constant would overwrite an
// earlier one. The flag has main type 10 in both files. The integer has -1, so the resource keeps
// the main type of its class and the constant gets MainTypeConstant.
bool WriteResources(const std::filesystem::path& dataFolder, std::string* error) {
  for (const ResourceDefinition& d : kResources) {
    if (!WriteRecord(MakeResource(d, d.text, d.mainType).Get(), "RES", dataFolder / d.file, error) ||
        !WriteRecord(MakeResource(d, "Konstant", MainTypeConstantOf(d)).Get(), "RES",
                     dataFolder / ("m" + std::to_string(d.type) + ".def"), error))
      return false;
  }
  return true;
}

// The program kinds an installer starts from; each runs its "then" actions
// when an event fires.
ComPtr<IBasic> Container(const CLSID& clsid, LONG type, LONG mainType, const char* text, const char* iniString = "") {
  return Make(clsid, type, mainType, text, kContainerFlags, "", iniString);
}
// The same two choices as in ConditionalProgramTemplate; a change of wording has to be made in
// both places.
constexpr const char* kLogic = "|Alle betingelser skal være opfyldt (OG)|Én betingelse skal være opfyldt (ELLER)|";

// Adds the children in the order of the list and hands the parent back, so that calls can be
// nested. One empty child makes the whole result empty. A failure deep inside therefore reaches
// WriteRecord as a null root instead of a tree with a gap.
ComPtr<IBasic> Build(ComPtr<IBasic> parent, std::initializer_list<ComPtr<IBasic>> children) {
  for (const auto& c : children)
    if (!Add(parent.Get(), c.Get())) return {};
  return parent;
}

// Two containers and no conditions. The actions container has main type 1, like the then-branch in
// IfProgram, so its actions and those of a then-branch are marked alike.
ComPtr<IBasic> SimpleProgram() {
  using namespace kvo::server;
  return Build(Make(CLSID_Application, elem::TypeProgramSimple, 0, "Program", kProgramFlags,
                    "Udfører sine handlinger, når en hændelse indtræffer"),
               {Container(CLSID_Events, elem::TypeEvents, 0, "Hændelser"),
                Container(CLSID_Actions, elem::TypeActions, 1, "Handlinger")});
}

// Builds two of the files: with events it is a program of four containers (events, conditions,
// then, else), without them a sub-program of the last three.
ComPtr<IBasic> IfProgram(LONG type, const char* text, const char* note, bool events) {
  using namespace kvo::server;
  auto program = Make(CLSID_Application, type, 0, text, kProgramFlags, note);
  // Added ahead of Build, because the events container has to come before the conditions.
  if (events && !Add(program.Get(), Container(CLSID_Events, elem::TypeEvents, 0, "Hændelser").Get())) return {};
  return Build(program, {Container(CLSID_Conditions, elem::TypeConditions, 0, "Betingelser", kLogic),
                         Container(CLSID_Actions, elem::TypeActions, 1, "Så"),
                         Container(CLSID_Actions, elem::TypeActions, 0, "Ellers")});
}

// A case value: its constant and the actions it runs.
ComPtr<IBasic> CaseValue(const char* text) {
  using namespace kvo::server;
  // The value is itself of the actions type and is told apart by its class and main type 5. It has
  // no FlagInsert; new actions go into the container inside it, which does.
  auto value = Make(CLSID_CaseValue, elem::TypeActions, 5, text, kOwnFlags);
  // Starts as "0" in both uses, the default inside CaseElement and the separate file
  // caseValue.def.
  if (value) value->put_Value(Bstr::FromUtf8("0").Get());
  return Build(value, {Container(CLSID_Actions, elem::TypeActions, 1, "Udfør")});
}

// The variable's holder is made from the class of the actions containers and differs from them by
// its type. It is still empty in the template, and the only value present is the default.
ComPtr<IBasic> CaseElement() {
  using namespace kvo::server;
  // The holder's child names the variable; the last value is the default.
  return Build(Make(CLSID_CCase, elem::TypeProgramCase, 0, "Case %LT", kOwnFlags,
                    "Vælger handlinger efter variablens værdi"),
               {Container(CLSID_Actions, elem::TypeCaseLinkHolder, 0, "Variabel"), CaseValue("Ellers")});
}

// Its conditions container has main type 1, where the one in the if-programs has 0. The class and
// the type are the same in both, so the number must not be evened out.
ComPtr<IBasic> CaseGroup() {
  using namespace kvo::server;
  return Build(Make(CLSID_Simple, elem::TypeCase, 0, "Værdigruppe", kOwnFlags, "Flere værdier med samme handlinger"),
               {Container(CLSID_Conditions, elem::TypeConditions, 1, "Værdier", kLogic),
                Container(CLSID_Actions, elem::TypeActions, 1, "Udfør")});
}

// An empty function block: its own resources and programs, opened in the
// function view as soon as it is inserted.
ComPtr<IBasic> EmptyBlock() {
  using namespace kvo::server;
  // These folders take kContainerFlags, so the user can insert into them. The groups of the
  // library's blocks use kPartFlags and stay as they are.
  auto folder = [](LONG type, const char* text) { return Make(CLSID_Simple, type, 0, text, kContainerFlags); };
  return Build(Make(CLSID_FB, elem::TypeFunctionBlock, 0, "Funktion", kBlockFlags | elem::FlagInsert,
                    "En funktion med egne ressourcer og programmer"),
               {folder(elem::TypeInputs, "Indgange"), folder(elem::TypeOutputs, "Udgange"),
                folder(elem::TypeSettings, "Indstillinger"), folder(elem::TypeInternalSettings, "Interne indstillinger"),
                folder(elem::TypePrograms, "Programmer")});
}

// The && chain writes one file after the other and ends with the first failure, so the error
// always describes that file. The names also stand one by one in GeneratedFiles; a file added here
// has to be added there.
bool WritePrograms(const std::filesystem::path& dataFolder, std::string* error) {
  using namespace kvo::server;
  return WriteRecord(EmptyBlock().Get(), "FB", dataFolder / "fb.def", error) &&
         WriteRecord(Make(CLSID_Simple, elem::TypeGroup, 0, "Gruppe", kOwnFlags | elem::FlagInsert,
                          "Et rum eller en del af installationen")
                         .Get(),
                     "GROUP", dataFolder / "group.def", error) &&
         WriteRecord(SimpleProgram().Get(), "PROGRAM", dataFolder / "progSimple.def", error) &&
         WriteRecord(IfProgram(elem::TypeProgramConditional, "Betinget program",
                               "Udfører sine handlinger, når betingelserne er opfyldt, og ellers de andre", true)
                         .Get(),
                     "PROGRAM", dataFolder / "progIf.def", error) &&
         // Extending a simple program wraps its actions in the "then" of this.
         WriteRecord(IfProgram(elem::TypeProgramSub, "Hvis", "Udfører de første handlinger, når betingelserne er opfyldt",
                               false)
                         .Get(),
                     "PROGRAM", dataFolder / "progSub.def", error) &&
         WriteRecord(CaseElement().Get(), "PROGRAM", dataFolder / "case.def", error) &&
         WriteRecord(CaseValue("%LT = %V").Get(), "PROGRAM", dataFolder / "caseValue.def", error) &&
         WriteRecord(CaseGroup().Get(), "PROGRAM", dataFolder / "caseGroup.def", error) &&
         WriteRecord(Make(CLSID_Condition, elem::TypeCaseExpression, 0, "%P", elem::FlagEditNote).Get(), "LINK",
                     dataFolder / "caseLink.def", error);
}

// A module with its terminals, named after their number on the module.
struct ModuleDefinition {
  const char* file;
  LONG type;
  // Used twice: as the number of terminals and as the module's main type. "Indgangsmodul 16"
  // therefore has main type 16 and sixteen terminals.
  LONG count;
  const char* text;
};

// GeneratedFiles walks this table as well, so a new row is listed without further changes.
const ModuleDefinition kModules[] = {
    {"inputModule.def", elem::TypeInputModule, 8, "Indgangsmodul"},
    {"inputModule16.def", elem::TypeInputModule, 16, "Indgangsmodul 16"},
    {"outputModule.def", elem::TypeOutputModule, 8, "Udgangsmodul"},
    {"outputModule16.def", elem::TypeOutputModule, 16, "Udgangsmodul 16"},
};

bool WriteModules(const std::filesystem::path& dataFolder, std::string* error) {
  using namespace kvo::server;
  for (const ModuleDefinition& d : kModules) {
    // This one choice decides the terminals' class, type, name and flags. Inputs are readable
    // system resources without FlagWrite; outputs have FlagWrite but not the system flag.
    const bool input = d.type == elem::TypeInputModule;
    auto module = Make(CLSID_Module, d.type, d.count, d.text, elem::FlagEditText | elem::FlagEditNote | elem::FlagSort,
                       input ? "Et modul med indgange" : "Et modul med udgange");
    // Testing the module in the condition ends the loop as soon as a terminal has failed, since
    // the module is then set to empty. Numbering starts at 1: the module with 8 inputs gets
    // "Indgang 1" to "Indgang 8".
    for (LONG i = 1; module && i <= d.count; ++i) {
      const std::string name = std::string(input ? "Indgang " : "Udgang ") + std::to_string(i);
      // Inputs take the controller's changes only as system resources.
      const LONG flags = elem::FlagEditText | elem::FlagEditNote | elem::FlagEditValue | elem::FlagRead |
                         (input ? elem::FlagSystemResource : elem::FlagWrite);
      auto terminal = Make(input ? CLSID_SysInput : CLSID_SysOutput,
                           input ? elem::TypeSystemInput : elem::TypeSystemOutput, 10, name.c_str(), flags, "", kOffOn);
      if (terminal) terminal->put_Value(Bstr::FromUtf8("0").Get());
      // A module with a terminal missing is dropped as a whole; WriteRecord then gets a null root
      // and reports the file.
      if (!Add(module.Get(), terminal.Get())) module = ComPtr<IBasic>();
    }
    if (!WriteRecord(module.Get(), "MODULE", dataFolder / d.file, error)) return false;
  }
  return true;
}

// One method a dropped resource offers in a program's container.
struct MethodDefinition {
  // An id has a meaning only together with its container: in methodsBool.def, 10 is an event, a
  // condition and also the action that switches the resource on.
  LONG container;   // events, conditions or actions
  LONG id;          // the resource's method id
  const char* text; // the element's text: %P the resource, %S the parameter
  const char* menu; // the popup path of its entries
  const char* status;
  // Empty for a method without a parameter; the tag is then left out of the file.
  const char* parameterTypes = "";
  // The menu text for choosing a constant. It goes with the constant record of the file: rows use
  // it only where MethodFile names a constant.
  const char* constant = "";
};

struct MethodFile {
  const char* file;
  // Points into kResources, which lives as long as the program, so nothing has to be freed or
  // copied.
  const ResourceDefinition* constant;  // the constant parameter, or none
  std::vector<MethodDefinition> methods;
};

// The types that a parameter may have, each number led by a T and joined without a separator. The
// strings go into the file unchanged as PARTYPES.
constexpr const char* kBools = "T10T17T18T26T27";
constexpr const char* kNumbers = "T11T12";
constexpr const char* kTimes = "T13";
constexpr const char* kDates = "T14";
constexpr const char* kStates = "T15";
constexpr const char* kWeekDays = "T9";

// Built anew on each call, for WriteMethods and for GeneratedFiles, so the files written and the
// files listed come from the same source. The methods are stored in the order in which they stand
// here.
std::vector<MethodFile> MethodFiles() {
  const LONG ev = elem::TypeEvents, co = elem::TypeConditions, ac = elem::TypeActions;
  return {
      {"methodsBool.def",
       nullptr,
       {{ev, 10, "%P er tændt", "Hændelse/%P tændes", "Programmet starter, når %P tændes"},
        {ev, 20, "%P er slukket", "Hændelse/%P slukkes", "Programmet starter, når %P slukkes"},
        {ev, 150, "%P skifter", "Hændelse/%P skifter", "Programmet starter, når %P skifter"},
        {co, 10, "%P er tændt", "Betingelse/%P er tændt", "Betingelsen er opfyldt, når %P er tændt"},
        {co, 20, "%P er slukket", "Betingelse/%P er slukket", "Betingelsen er opfyldt, når %P er slukket"},
        {co, 30, "%P = %S", "Betingelse/%P som", "Betingelsen er opfyldt, når %P er som %S", kBools},
        {ac, 10, "Tænd %P", "Handling/Tænd %P", "Tænder %P"},
        {ac, 20, "Sluk %P", "Handling/Sluk %P", "Slukker %P"},
        {ac, 35, "Skift %P", "Handling/Skift %P", "Skifter %P"},
        {ac, 30, "%P := %S", "Handling/%P som", "Sætter %P som %S", kBools}}},
      {"methodsInt.def",
       &kResources[3],
       {{ev, 150, "%P ændres", "Hændelse/%P ændres", "Programmet starter, når %P ændres"},
        {ev, 30, "%P = %S", "Hændelse/%P bliver", "Programmet starter, når %P bliver %S", kNumbers, "Konstant..."},
        {co, 30, "%P = %S", "Betingelse/%P =", "Betingelsen er opfyldt, når %P er lig med %S", kNumbers, "Konstant..."},
        {co, 40, "%P <> %S", "Betingelse/%P <>", "Betingelsen er opfyldt, når %P ikke er %S", kNumbers, "Konstant..."},
        {co, 50, "%P > %S", "Betingelse/%P >", "Betingelsen er opfyldt, når %P er større end %S", kNumbers,
         "Konstant..."},
        {co, 60, "%P < %S", "Betingelse/%P <", "Betingelsen er opfyldt, når %P er mindre end %S", kNumbers,
         "Konstant..."},
        {ac, 30, "%P := %S", "Handling/%P :=", "Sætter %P til %S", kNumbers, "Konstant..."},
        {ac, 84, "Tæl %P op", "Handling/Tæl %P op", "Lægger 1 til %P"},
        {ac, 87, "Tæl %P ned", "Handling/Tæl %P ned", "Trækker 1 fra %P"},
        {ac, 90, "%P + %S", "Handling/Læg til %P", "Lægger %S til %P", kNumbers, "Konstant..."},
        {ac, 10, "Nulstil %P", "Handling/Nulstil %P", "Sætter %P til 0"}}},
      {"methodsTimer.def",
       nullptr,
       {{ev, 10, "%P er udløbet", "Hændelse/%P udløber", "Programmet starter, når %P er udløbet"},
        {co, 10, "%P er udløbet", "Betingelse/%P er udløbet", "Betingelsen er opfyldt, når %P er udløbet"},
        {co, 210, "%P tæller ned", "Betingelse/%P tæller ned", "Betingelsen er opfyldt, mens %P tæller ned"},
        {co, 220, "%P er stoppet", "Betingelse/%P er stoppet", "Betingelsen er opfyldt, når %P er stoppet"},
        {ac, 190, "Start %P", "Handling/Start %P", "Starter %P forfra"},
        {ac, 220, "Stop %P", "Handling/Stop %P", "Stopper %P"},
        {ac, 10, "Nulstil %P", "Handling/Nulstil %P", "Sætter %P til 0"}}},
      // Comparisons with "now" read the simulated clock and calendar.
      {"methodsTime.def",
       &kResources[5],
       {{ev, 10, "Klokken bliver %P", "Hændelse/Klokken bliver %P", "Programmet starter, når klokken bliver %P"},
        {ev, 150, "%P ændres", "Hændelse/%P ændres", "Programmet starter, når %P ændres"},
        {co, 30, "%P = %S", "Betingelse/%P =", "Betingelsen er opfyldt, når %P er lig med %S", kTimes, "Konstant..."},
        {co, 50, "%P > %S", "Betingelse/%P >", "Betingelsen er opfyldt, når %P er senere end %S", kTimes,
         "Konstant..."},
        {co, 60, "%P < %S", "Betingelse/%P <", "Betingelsen er opfyldt, når %P er tidligere end %S", kTimes,
         "Konstant..."},
        {co, 45, "Klokken er over %P", "Betingelse/Klokken er over %P", "Betingelsen er opfyldt, når klokken er over %P"},
        {co, 55, "Klokken er før %P", "Betingelse/Klokken er før %P", "Betingelsen er opfyldt, når klokken er før %P"},
        {ac, 10, "%P := klokken", "Handling/%P := klokken", "Sætter %P til klokken nu"},
        {ac, 30, "%P := %S", "Handling/%P :=", "Sætter %P til %S", kTimes, "Konstant..."},
        {ac, 90, "%P + %S", "Handling/Læg til %P", "Lægger %S til %P", kTimes, "Konstant..."},
        {ac, 100, "%P - %S", "Handling/Træk fra %P", "Trækker %S fra %P", kTimes, "Konstant..."},
        {ac, 200, "Stil uret til %P", "Handling/Stil uret til %P", "Stiller simulatorens ur til %P"}}},
      {"methodsDate.def",
       &kResources[6],
       {{ev, 10, "Datoen bliver %P", "Hændelse/Datoen bliver %P", "Programmet starter, når datoen bliver %P"},
        {ev, 150, "%P ændres", "Hændelse/%P ændres", "Programmet starter, når %P ændres"},
        {co, 15, "I dag er %P", "Betingelse/I dag er %P", "Betingelsen er opfyldt, når det er %P i dag"},
        {co, 30, "%P = %S", "Betingelse/%P =", "Betingelsen er opfyldt, når %P er lig med %S", kDates, "Konstant..."},
        {co, 50, "%P > %S", "Betingelse/%P >", "Betingelsen er opfyldt, når %P er senere end %S", kDates,
         "Konstant..."},
        {co, 60, "%P < %S", "Betingelse/%P <", "Betingelsen er opfyldt, når %P er tidligere end %S", kDates,
         "Konstant..."},
        {co, 45, "Datoen er efter %P", "Betingelse/Datoen er efter %P", "Betingelsen er opfyldt, når datoen er efter %P"},
        {co, 55, "Datoen er før %P", "Betingelse/Datoen er før %P", "Betingelsen er opfyldt, når datoen er før %P"},
        {ac, 10, "%P := i dag", "Handling/%P := i dag", "Sætter %P til dagens dato"},
        {ac, 30, "%P := %S", "Handling/%P :=", "Sætter %P til %S", kDates, "Konstant..."}}},
      {"methodsEnum.def",
       &kResources[7],
       {{ev, 150, "%P ændres", "Hændelse/%P ændres", "Programmet starter, når %P ændres"},
        {ev, 30, "%P = %S", "Hændelse/%P bliver", "Programmet starter, når %P bliver %S", kStates, "Konstant..."},
        {co, 30, "%P = %S", "Betingelse/%P =", "Betingelsen er opfyldt, når %P er %S", kStates, "Konstant..."},
        {co, 40, "%P <> %S", "Betingelse/%P <>", "Betingelsen er opfyldt, når %P ikke er %S", kStates, "Konstant..."},
        {ac, 30, "%P := %S", "Handling/%P :=", "Sætter %P til %S", kStates, "Konstant..."},
        {ac, 84, "Næste %P", "Handling/Næste %P", "Sætter %P til den næste tilstand"},
        {ac, 87, "Forrige %P", "Handling/Forrige %P", "Sætter %P til den forrige tilstand"},
        {ac, 10, "Første %P", "Handling/Første %P", "Sætter %P til den første tilstand"},
        {ac, 20, "Sidste %P", "Handling/Sidste %P", "Sætter %P til den sidste tilstand"}}},
      {"methodsWeekDay.def",
       &kResources[8],
       {{ev, 5, "%P begynder", "Hændelse/%P begynder", "Programmet starter, når %P begynder"},
        {ev, 150, "%P ændres", "Hændelse/%P ændres", "Programmet starter, når %P ændres"},
        {co, 10, "I dag er %P", "Betingelse/I dag er %P", "Betingelsen er opfyldt, når det er %P i dag"},
        {co, 30, "%P = %S", "Betingelse/%P =", "Betingelsen er opfyldt, når %P er %S", kWeekDays, "Konstant..."},
        {ac, 10, "%P := i dag", "Handling/%P := i dag", "Sætter %P til dagens ugedag"},
        {ac, 30, "%P := %S", "Handling/%P :=", "Sætter %P til %S", kWeekDays, "Konstant..."}}},
  };
}

// Every file holds its methods as METHOD records, followed by one RES record when the parameter
// can be a constant. The file is saved after all of its records have been stored, so a method that
// fails leaves that file unwritten, while the files before it stay.
bool WriteMethods(const std::filesystem::path& dataFolder, std::string* error) {
  using namespace kvo::server;
  for (const MethodFile& f : MethodFiles()) {
    const std::filesystem::path file = dataFolder / f.file;
    auto fm = kvo::com::MakeObject<kvo::server::CFileManager>();
    auto text = [&](const char* tag, const char* value) {
      // Empty values are skipped, so a method without a parameter has neither PARTYPES nor
      // CONSTANT. The values are UTF-8 here, while WriteLibrary passes ANSI text.
      if (*value) fm->SetInfoString(Bstr::FromUtf8(tag).Get(), Bstr::FromUtf8(value).Get());
    };
    for (const MethodDefinition& m : f.methods) {
      // Anything that is neither an event nor a condition becomes an action, so a row with another
      // container type would be stored as an action too.
      const CLSID& clsid = m.container == elem::TypeEvents       ? CLSID_MyEvent
                           : m.container == elem::TypeConditions ? CLSID_Condition
                                                                 : CLSID_Action;
      // The method's type is that of its container plus 100, and its main type is the method id.
      // The container's own number is stored below as CONTAINERTYPE, without the 100.
      auto method = Make(clsid, m.container + 100, m.id, m.text, kOwnFlags);
      if (!method || FAILED(fm->StoreElement(method.Get(), Bstr::FromUtf8("METHOD").Get()))) {
        if (error) *error = "cannot store a method of " + file.string();
        return false;
      }
      // TEXT takes the menu path here, whereas in the libraries it takes the element's name. The
      // method's own text, m.text, is already inside the stored element.
      text("TEXT", m.menu);
      text("STATUS", m.status);
      text("PARTYPES", m.parameterTypes);
      text("CONSTANT", m.constant);
      fm->SetInfoLong(Bstr::FromUtf8("CONTAINERTYPE").Get(), m.container);
    }
    if (f.constant) {
      // Made with the same arguments as the constant in WriteResources, so it equals the one in
      // the "m" file of that type.
      auto constant = MakeResource(*f.constant, "Konstant", MainTypeConstantOf(*f.constant));
      if (!constant || FAILED(fm->StoreElement(constant.Get(), Bstr::FromUtf8("RES").Get()))) {
        if (error) *error = "cannot store the constant of " + file.string();
        return false;
      }
    }
    std::error_code ec;
    std::filesystem::create_directories(dataFolder, ec);
    if (FAILED(fm->Save(Bstr::FromUtf8(file.string()).Get()))) {
      if (error) *error = "cannot write " + file.string();
      return false;
    }
  }
  return true;
}

}  // namespace

// Names fifty files: nineteen by hand, two for each of the ten resources, four modules and seven
// method files. The hand-written names have to match those in GenerateAll, WriteLinkDefinitions
// and WritePrograms, as nothing compares them.
std::vector<std::filesystem::path> GeneratedFiles() {
  std::vector<std::filesystem::path> files{
      "Data/progConditional.def", "UserLibs/Standard.kvb", "UserLibs/Standard.kvl", "newDoc.kvt",
      "Data/linkFromRes.def",     "Data/linkToRes.def",    "Data/doubleLink.def",  "Data/linkToProxy.def",
      "Data/linkFromProxy.def",   "Data/fl.def",           "Data/progSimple.def",  "Data/progIf.def",
      "Data/progSub.def",         "Data/case.def",         "Data/caseValue.def",   "Data/caseGroup.def",
      "Data/caseLink.def",        "Data/fb.def",             "Data/group.def"};
  for (const ResourceDefinition& d : kResources) {
    files.push_back(std::filesystem::path("Data") / d.file);
    // The same rule for the name as in WriteResources; both have to change together.
    files.push_back(std::filesystem::path("Data") / ("m" + std::to_string(d.type) + ".def"));
  }
  for (const ModuleDefinition& d : kModules) files.push_back(std::filesystem::path("Data") / d.file);
  for (const MethodFile& f : MethodFiles()) files.push_back(std::filesystem::path("Data") / f.file);
  return files;
}

// The steps do not depend on each other, as each builds its own trees, but a failure ends the
// chain and files already written remain. The error string should be empty at the start, because
// WriteLibrary keeps a text that is already in it. The project template is the one file written as
// XML, through the last argument of WriteRecord.
bool GenerateAll(const std::filesystem::path& programFolder, std::string* error) {
  return WriteRecord(ConditionalProgramTemplate().Get(), "PROGRAM", programFolder / "Data" / "progConditional.def",
                     error) &&
         WriteLibrary(SampleBlocks(), "FB", programFolder / "UserLibs" / "Standard.kvb", error) &&
         WriteLibrary(SampleLinks(), "FL", programFolder / "UserLibs" / "Standard.kvl", error) &&
         WriteRecord(NewProjectTemplate().Get(), "PROJECT", programFolder / "newDoc.kvt", error, true) &&
         WriteLinkDefinitions(programFolder / "Data", error) && WriteResources(programFolder / "Data", error) &&
         WritePrograms(programFolder / "Data", error) && WriteModules(programFolder / "Data", error) &&
         WriteMethods(programFolder / "Data", error);
}

}  // namespace kvo::datagen
