#include "kvo/datagen/Generate.h"

#include <system_error>

#include "kvo/com/Bstr.h"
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
constexpr LONG kProgramFlags = elem::FlagDelete | elem::FlagInsert | elem::FlagMove | elem::FlagCopy |
                               elem::FlagEditText | elem::FlagEditNote;

// An element of the library's class with its texts (UTF-8 here) and numbers.
ComPtr<IBasic> Make(REFCLSID clsid, LONG type, LONG mainType, const char* text, LONG flags, const char* note = "",
                    const char* iniString = "") {
  ComPtr<IBasic> e;
  if (FAILED(kvo::server::CreateServerObject(clsid, IBasic::iid, e.PutVoid())) || !e) return {};
  e->put_type(type);
  e->put_MainType(mainType);
  e->put_flags(flags);
  e->put_Text(Bstr::FromUtf8(text).Get());
  if (*note) e->PutSubNote(0, Bstr::FromUtf8(note).Get());
  if (*iniString) e->put_IniString(Bstr::FromUtf8(iniString).Get());
  return e;
}

bool Add(IBasic* parent, IBasic* child) { return parent && child && SUCCEEDED(parent->InsertChild(child, nullptr)); }

ComPtr<IBasic> FirstChild(IBasic* e) {
  ComPtr<IBasic> c;
  e->get_Child(c.ReleaseAndGetAddressOf());
  return c;
}

ComPtr<IBasic> Next(IBasic* e) {
  ComPtr<IBasic> s;
  e->get_Sibling(s.ReleaseAndGetAddressOf());
  return s;
}

// A text-format record file; with `xml`, a project file in the format the
// editor saves.
bool WriteRecord(IBasic* root, const char* type, const std::filesystem::path& file, std::string* error,
                 bool xml = false) {
  if (!TimersTick(root, error)) return false;
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  auto fm = kvo::com::MakeObject<kvo::server::CFileManager>();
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

bool TimersTick(IBasic* root, std::string* error) {
  if (!root) return true;
  LONG type = 0, flags = 0;
  root->get_type(&type);
  root->get_flags(&flags);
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
    if (!TimersTick(child.Get(), error)) return false;
    ComPtr<IBasic> next;
    child->get_Sibling(next.ReleaseAndGetAddressOf());
    child = std::move(next);
  }
  return true;
}

ComPtr<IBasic> ConditionalProgramTemplate() {
  using namespace kvo::server;
  auto program = Make(CLSID_Application, elem::TypeProgramConditional, 0, "Betinget program", kProgramFlags,
                      "Udfører sine handlinger, når betingelserne er opfyldt, og ellers de andre");
  auto events = Make(CLSID_Events, elem::TypeEvents, 0, "Hændelser", kContainerFlags);
  auto actions = Make(CLSID_Actions, elem::TypeActions, 1, "Handlinger", kContainerFlags);
  auto branch = Make(CLSID_Application, elem::TypeProgramSub, 0, "Hvis", kProgramFlags);
  auto conditions = Make(CLSID_Conditions, elem::TypeConditions, 0, "Betingelser", kContainerFlags, "",
                         "|Alle betingelser skal være opfyldt (OG)|Én betingelse skal være opfyldt (ELLER)|");
  auto then = Make(CLSID_Actions, elem::TypeActions, 1, "Så", kContainerFlags);
  auto otherwise = Make(CLSID_Actions, elem::TypeActions, 0, "Ellers", kContainerFlags);
  if (!Add(program.Get(), events.Get()) || !Add(program.Get(), actions.Get()) || !Add(actions.Get(), branch.Get()) ||
      !Add(branch.Get(), conditions.Get()) || !Add(branch.Get(), then.Get()) || !Add(branch.Get(), otherwise.Get()))
    return {};
  return program;
}

namespace {

constexpr LONG kBlockFlags = elem::FlagDelete | elem::FlagMove | elem::FlagCopy | elem::FlagEditText | elem::FlagEditNote;
constexpr LONG kPartFlags = elem::FlagEditText | elem::FlagEditNote;

// One library entry: its element and the header values the store dialogs
// give it (the user and the date are the installation's own).
struct LibraryEntry {
  ComPtr<IBasic> element;
  const char* category;
  LONG primaryType = 0;
  LONG secondaryType = 0;
};

ComPtr<IBasic> Group(IBasic* parent, LONG type, const char* text) {
  auto group = Make(kvo::server::CLSID_Simple, type, 0, text, kPartFlags);
  return Add(parent, group.Get()) ? group : ComPtr<IBasic>();
}

// A function block with its inputs, outputs and settings.
ComPtr<IBasic> Block(const char* text, const char* note, std::initializer_list<std::pair<LONG, const char*>> parts) {
  using namespace kvo::server;
  auto block = Make(CLSID_FB, elem::TypeFunctionBlock, 0, text, kBlockFlags, note);
  for (const auto& [groupType, member] : parts) {
    const char* groupText = groupType == elem::TypeInputs ? "Indgange" : groupType == elem::TypeOutputs ? "Udgange"
                                                                                                       : "Indstillinger";
    ComPtr<IBasic> group;
    for (ComPtr<IBasic> c = FirstChild(block.Get()); c; c = Next(c.Get())) {
      LONG t = 0;
      c->get_type(&t);
      if (t == groupType) group = c;
    }
    if (!group) group = Group(block.Get(), groupType, groupText);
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
  auto link = Make(CLSID_FL, elem::TypeFunctionLink, 0, text, kBlockFlags, note);
  auto inputs = Group(link.Get(), elem::TypeInputs, "Indgange");
  auto outputs = Group(link.Get(), elem::TypeOutputs, "Udgange");
  if (!Add(inputs.Get(), Make(CLSID_ResProxyIn, inType, elem::MainTypeRefPrimary, "Styrer", 0).Get()) ||
      !Add(outputs.Get(), Make(CLSID_ResProxyOut, outType, elem::MainTypeRefSecondary, "Styres", 0).Get()))
    return {};
  return link;
}

bool WriteLibrary(const std::vector<LibraryEntry>& entries, const char* type, const std::filesystem::path& file,
                  std::string* error) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  auto fm = kvo::com::MakeObject<kvo::server::CFileManager>();
  auto text = [&](const char* tag, const std::string& value) {
    fm->SetInfoString(Bstr::FromUtf8(tag).Get(), Bstr::FromAnsi(value).Get());
  };
  auto number = [&](const char* tag, LONG value) { fm->SetInfoLong(Bstr::FromUtf8(tag).Get(), value); };
  const bool links = std::string_view(type) == "FL";
  for (const LibraryEntry& entry : entries) {
    if (!entry.element || !TimersTick(entry.element.Get(), error)) {
      if (error && error->empty()) *error = "an entry of " + file.string() + " could not be built";
      return false;
    }
    if (FAILED(fm->StoreElement(entry.element.Get(), Bstr::FromUtf8(type).Get()))) break;
    Bstr name, note;
    entry.element->get_Text(name.Out());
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
    text("DATE", "01-03-2026 12:00:00");
  }
  if (FAILED(fm->Save(Bstr::FromUtf8(file.string()).Get()))) {
    if (error) *error = "cannot write " + file.string();
    return false;
  }
  return true;
}

}  // namespace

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
  for (ComPtr<IBasic> c(e); c; c = Next(c.Get())) {
    LONG type = 0, mainType = 0, id = 0;
    c->get_type(&type);
    c->get_MainType(&mainType);
    ComPtr<IIdent> ident;
    if (SUCCEEDED(c->QueryInterface(IIdent::iid, ident.PutVoid())) &&
        SUCCEEDED(project->CreateUniqueIdEx(type, mainType, &id)))
      ident->SetID(id);
    if (auto child = FirstChild(c.Get())) GiveIds(project, child.Get());
  }
}

ComPtr<IBasic> NewProjectTemplate() {
  using namespace kvo::server;
  // The project's note holds the customer and installer data, filled in later.
  auto project = Make(CLSID_Project, elem::TypeProject, 0, "Nyt projekt", elem::FlagEditText | elem::FlagEditNote);
  auto controller = Make(CLSID_KVOCtrl, elem::TypeController, 0, "KVO styreenhed",
                         elem::FlagEditText | elem::FlagEditNote, "Styreenheden og dens moduler");
  if (!project || !Add(project.Get(), controller.Get()) ||
      !AddFolder(controller.Get(), elem::TypeInputModules, "Indgangsmoduler", "Modulerne med styreenhedens indgange") ||
      !AddFolder(controller.Get(), elem::TypeOutputModules, "Udgangsmoduler", "Modulerne med styreenhedens udgange") ||
      !AddFolder(controller.Get(), elem::TypeRs485Modules, "RS485 modemer", "Modemerne på RS485-bussen") ||
      !AddFolder(project.Get(), elem::TypeInputs, "Indgange", "Installationens indgange") ||
      !AddFolder(project.Get(), elem::TypeOutputs, "Udgange", "Installationens udgange") ||
      !AddFolder(project.Get(), elem::TypeSettings, "Indstillinger", "Flag, tal, tider og timere") ||
      !AddFolder(project.Get(), elem::TypeInternalSettings, "Interne indstillinger",
                 "Værdier, som kun programmerne bruger") ||
      !AddFolder(project.Get(), elem::TypePrograms, "Programmer", "Installationens programmer"))
    return {};
  ComPtr<IProject> ids;
  if (FAILED(project->QueryInterface(IProject::iid, ids.PutVoid()))) return {};
  GiveIds(ids.Get(), FirstChild(project.Get()).Get());
  return project;
}

namespace {

// Links are removed with the element they hang below or on their own; their
// tree text comes from the resource on the other side.
constexpr LONG kLinkFlags = elem::FlagDelete | elem::FlagEditNote;

struct LinkDefinition {
  const char* file;
  const CLSID* clsid;
  LONG type;
  LONG mainType;
  const char* text;
};

const LinkDefinition kLinkDefinitions[] = {
    {"linkFromRes.def", &kvo::server::CLSID_LinkFromRes, elem::TypeLinkOutResource, 5, "Styrer"},
    {"linkToRes.def", &kvo::server::CLSID_LinkToRes, elem::TypeLinkInResource, 6, "Styres af"},
    {"doubleLink.def", &kvo::server::CLSID_DoubleLink, elem::TypeDoubleLink, 6, "Dobbelt link"},
    {"linkToProxy.def", &kvo::server::CLSID_LinkToProxy, elem::TypeLinkOutProxy, 1, "Styrer funktion"},
    {"linkFromProxy.def", &kvo::server::CLSID_LinkFromProxy, elem::TypeLinkInProxy, 2, "Styres af funktion"},
};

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

std::vector<std::filesystem::path> GeneratedFiles() {
  return {"Data/progConditional.def", "UserLibs/Standard.kvb", "UserLibs/Standard.kvl", "newDoc.kvt",
          "Data/linkFromRes.def",     "Data/linkToRes.def",    "Data/doubleLink.def",  "Data/linkToProxy.def",
          "Data/linkFromProxy.def",   "Data/fl.def"};
}

bool GenerateAll(const std::filesystem::path& programFolder, std::string* error) {
  return WriteRecord(ConditionalProgramTemplate().Get(), "PROGRAM", programFolder / "Data" / "progConditional.def",
                     error) &&
         WriteLibrary(SampleBlocks(), "FB", programFolder / "UserLibs" / "Standard.kvb", error) &&
         WriteLibrary(SampleLinks(), "FL", programFolder / "UserLibs" / "Standard.kvl", error) &&
         WriteRecord(NewProjectTemplate().Get(), "PROJECT", programFolder / "newDoc.kvt", error, true) &&
         WriteLinkDefinitions(programFolder / "Data", error);
}

}  // namespace kvo::datagen
