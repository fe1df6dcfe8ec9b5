/*
 * Builds a small project in a temporary folder and runs editing commands on it through a real
 * document and its command handler. SetUp offers the server classes to COM and builds the element
 * tree, and Start then writes the command list, makes the document over the root and starts the
 * handler. Menu, Drop, Undo, Redo and Xml work on that document, so they need Start first. Start
 * also records the first id of each command under its name, and Id looks it up. TearDown lets the
 * document go before it revokes the classes.
 */
#include "EditingRig.h"

#include <fstream>
#include <iterator>

#include "kvo/cmdhandler/CmdHandler.h"
#include "kvo/com/Activation.h"
#include "kvo/com/Bstr.h"
#include "kvo/com/Dispatch.h"
#include "kvo/com/Guid.h"
#include "kvo/interfaces/ElementTypes.h"
#include "kvo/interfaces/ServerClasses.h"
#include "kvo/server/Module.h"
#include "kvo/server/commands/EditingCommands.h"

namespace kvo::edittest {

using kvo::com::Bstr;
using kvo::com::ComPtr;
namespace elem = kvo::elem;
using namespace kvo::server;

namespace {

// The frame's command-update object of one id.
class Update final : public kvo::cmdui::CommandUpdate {
 public:
  explicit Update(UINT id) : id_(id) {}
  UINT Id() const override { return id_; }
  void Enable(bool on) override { enabled = on; }
  void SetCheck(int) override {}
  void SetRadio(bool) override {}
  // Starts false, so an update that nothing answers counts as disabled and Menu does not execute
  // the command.
  bool enabled = false;

 private:
  UINT id_;
};

}  // namespace

// Bits 0x1 and 0x2 exclude each other, and so do 0x4 and 0x8: setting one clears its partner and
// leaves the rest alone. From 0xFFF5, SetMode(0x2) gives 0xFFF6. If both bits of a pair are
// passed, the later line wins.
void Frame::SetMode(LONG bits) {
  if (bits & 0x1) mode = static_cast<WORD>((mode | 0x1) & ~0x2);
  if (bits & 0x2) mode = static_cast<WORD>((mode | 0x2) & ~0x1);
  if (bits & 0x4) mode = static_cast<WORD>((mode | 0x4) & ~0x8);
  if (bits & 0x8) mode = static_cast<WORD>((mode | 0x8) & ~0x4);
}

// The name must be unique in a list, since Start files the command's id under it. A command that
// claims more than one id needs its ids raised by the caller.
ListedCommand Command(REFCLSID clsid, const std::string& name, LONG flags,
                      std::vector<std::vector<std::string>> ruleSets, std::vector<std::string> extra) {
  ListedCommand c{clsid, {}, std::move(extra)};
  c.lines.name = name;
  c.lines.infoFlags = flags;
  c.lines.dropEffect = 2;
  c.lines.contextMenuText = name;
  c.lines.executionText = name + " %P";
  c.lines.undoText = "Fortryd " + name;
  c.lines.redoText = "Gentag " + name;
  c.lines.ruleSets = std::move(ruleSets);
  return c;
}

// A failed creation is recorded and gives a null pointer. The element has no project id yet; Add
// assigns one.
ComPtr<IBasic> New(REFCLSID clsid, LONG type, const std::string& text, LONG mainType) {
  ComPtr<IBasic> e;
  EXPECT_EQ(CreateServerObject(clsid, IBasic::iid, e.PutVoid()), S_OK);
  if (!e) return e;
  e->put_type(type);
  e->put_MainType(mainType);
  e->put_Text(Bstr::FromAnsi(text).Get());
  return e;
}

std::string TextOf(IBasic* element) {
  Bstr text;
  if (element) element->get_Text(text.Out());
  return text.Ansi();
}

std::string ValueOf(IBasic* element) {
  Bstr text;
  if (element) element->get_Value(text.Out());
  return text.Ansi();
}

std::vector<std::string> ChildTexts(IBasic* element) {
  std::vector<std::string> texts;
  ComPtr<IBasic> child;
  element->get_Child(child.ReleaseAndGetAddressOf());
  while (child) {
    texts.push_back(TextOf(child.Get()));
    // The sibling goes into its own pointer because releasing child first could destroy the
    // element whose sibling is being asked for.
    ComPtr<IBasic> next;
    child->get_Sibling(next.ReleaseAndGetAddressOf());
    child = next;
  }
  return texts;
}

LONG IdOf(IBasic* element) {
  LONG id = 0;
  if (auto ident = kvo::com::QueryAs<IIdent>(element)) ident->GetID(&id);
  return id;
}

void EditingTest::SetUp() {
  ResetBackupCounterForTesting();
  auto offer = [this](REFCLSID clsid, IUnknown* factory) {
    DWORD cookie = 0;
    // A failed assertion here leaves only the lambda, so SetUp goes on with the next class.
    ASSERT_EQ(CoRegisterClassObject(clsid, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
    cookies_.push_back(cookie);
  };
  auto handler = kvo::com::MakeObject<kvo::com::ClassFactory>(&kvo::com::CreateObject<kvo::cmdhandler::CCmdHandler>);
  offer(CLSID_CmdHandler, handler.Get());
  for (const ClassRow& row : ClassRows()) {
    ComPtr<IClassFactory> factory;
    if (GetServerClassObject(row.clsid, factory.ReleaseAndGetAddressOf()) == S_OK && factory)
      offer(row.clsid, factory.Get());
  }
  std::filesystem::create_directories(DataDir());

  // The root comes first because Add asks it for the id of each element placed below.
  root = New(CLSID_Project, elem::TypeProject, "Projekt");
  program = New(CLSID_Application, elem::TypeProgramSimple, "Program");
  body = New(CLSID_Actions, elem::TypeActions, "Handlinger", 1);
  branch = New(CLSID_Application, elem::TypeProgramSub, "Gren");
  conditions = New(CLSID_Conditions, elem::TypeConditions, "Betingelser");
  flag = New(CLSID_Bool, elem::TypeFlag, "Lampe");
  Add(root.Get(), program.Get());
  Add(program.Get(), New(CLSID_Events, elem::TypeEvents, "H\xE6ndelser").Get());
  Add(program.Get(), body.Get());
  for (const char* name : {"A1", "A2", "A3"}) {
    actions.push_back(New(CLSID_Action, elem::TypeAction, name));
    Add(body.Get(), actions.back().Get());
  }
  Add(root.Get(), branch.Get());
  Add(branch.Get(), conditions.Get());
  Add(branch.Get(), New(CLSID_Actions, elem::TypeActions, "S\xE5", 1).Get());
  for (const char* name : {"C1", "C2"}) {
    conds.push_back(New(CLSID_Condition, elem::TypeCondition, name));
    Add(conditions.Get(), conds.back().Get());
  }
  Add(root.Get(), flag.Get());
}

void EditingTest::TearDown() {
  // Null when a test ended without calling Start.
  if (doc) {
    // As the editor ends: the elements let go of the document first.
    doc->FrameClosing();
    doc->ReleaseCommandHandler();
    doc = nullptr;
  }
  for (DWORD cookie : cookies_) CoRevokeClassObject(cookie);
  kvo::cmdhandler::ResetInitialisedForTesting();
}

// Only the child itself gets an id from the root; elements already inside it keep theirs.
void EditingTest::Add(IBasic* parent, IBasic* child) {
  LONG type = 0, id = 0;
  child->get_type(&type);
  if (auto project = kvo::com::QueryAs<IProject>(root.Get()); project && SUCCEEDED(project->CreateUniqueId(type, &id))) {
    if (auto ident = kvo::com::QueryAs<IIdent>(child)) ident->SetID(id);
  }
  ASSERT_EQ(parent->InsertChild(child, nullptr), S_OK);
}

void EditingTest::WriteDefinition(const std::string& name, IBasic* element, const std::string& recordType) {
  ComPtr<IFileManager> files;
  ASSERT_EQ(CreateServerObject(CLSID_FileManager, IFileManager::iid, files.PutVoid()), S_OK);
  ASSERT_EQ(files->StoreElement(element, Bstr::FromAnsi(recordType).Get()), S_OK);
  ASSERT_EQ(files->Save(Bstr::FromUtf8((DataDir() / name).string()).Get()), S_OK);
}

// Ids are handed out from 0x6000 in list order, each command moving the next one on by its ids.
// Commands with 1, 55 and 1 ids start at 0x6000, 0x6001 and 0x6038. The count must equal what the
// command claims when it is loaded, or the names after it point at wrong ids.
void EditingTest::Start(std::vector<ListedCommand> commands, const std::map<std::string, IUnknown*>& objects) {
  std::string list;
  LONG next = 0x6000;
  for (const ListedCommand& c : commands) {
    list += kvo::com::GuidToString(c.clsid) + " " + c.lines.name + "\r\n";
    for (const std::string& line : c.lines.Lines()) list += line + "\r\n";
    for (const std::string& line : c.extra) list += line + "\r\n";
    ids_[c.lines.name] = next;
    next += c.ids;
  }
  // The temporary stream closes at the end of the statement, so the list is complete on disk
  // before the handler starts.
  std::ofstream(DataDir() / "edit.kvocmd", std::ios::binary) << list;
  doc = kvo::com::MakeObject<kvo::editor::CDomaroDoc>(frame, kvo::editor::CDomaroDoc::Options{dir_.path()});
  ASSERT_TRUE(doc);
  doc->SetRoot(root.Get());
  for (const auto& [name, object] : objects) {
    kvo::com::CallMethod(static_cast<IDomaroDoc*>(doc.Get()), kvo::doc::RegisterObject,
                         {kvo::com::Variant::Ansi(name), kvo::com::Variant(object)});
  }
  ASSERT_TRUE(doc->StartCommandHandler());
}

bool EditingTest::Menu(const std::string& name, IBasic* selected) { return Menu(Id(name), selected); }

// The selection is set before the update, because the command is tested and then run on what the
// frame reports as selected.
bool EditingTest::Menu(LONG id, IBasic* selected) {
  frame.selected = selected;
  Update update(static_cast<UINT>(id));
  EXPECT_TRUE(doc->UpdateCommand(update));
  if (!update.enabled) return false;
  EXPECT_TRUE(doc->ExecuteCommand(static_cast<UINT>(id)));
  return true;
}

LONG EditingTest::Drop(IBasic* dragged, IBasic* target, LONG modifier) {
  LONG effect = 0;
  EXPECT_TRUE(doc->WithHandler([&](ICmdHandler& handler) {
    return handler.ExecuteDrop(dragged, target, modifier, 0, &effect);
  }));
  return effect;
}

void EditingTest::Undo() { EXPECT_TRUE(doc->ExecuteCommand(kvo::editor::cmd::Undo)); }
void EditingTest::Redo() { EXPECT_TRUE(doc->ExecuteCommand(kvo::editor::cmd::Redo)); }

// Ends in the redone state, so a caller can undo once more afterwards.
void EditingTest::UndoRedo(const std::string& before, const std::string& after, int steps) {
  for (int i = 0; i < steps; ++i) Undo();
  EXPECT_EQ(Xml(), before);
  for (int i = 0; i < steps; ++i) Redo();
  EXPECT_EQ(Xml(), after);
}

bool EditingTest::UndoEnabled() {
  Update update(kvo::editor::cmd::Undo);
  doc->UpdateCommand(update);
  return update.enabled;
}

std::string EditingTest::Xml() {
  // Each save gets a new file name, so one snapshot never overwrites another.
  const auto file = dir_.path() / ("project" + std::to_string(saves_++) + ".xml");
  EXPECT_EQ(doc->SaveToFileEx(file.string()), S_OK);
  std::ifstream in(file, std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // The elements only: the project's id and id counter go on with every
  // change, undone or not, and a save of a changed project stamps its date.
  const auto start = text.find("<revero_project ");
  const auto end = start == std::string::npos ? start : text.find('>', start);
  std::string elements = end == std::string::npos ? text : text.substr(end + 1);
  if (const auto stamp = elements.find("<modified "); stamp != std::string::npos) {
    // The 2 is the length of the closing "/>", so the whole stamp element goes.
    elements.erase(stamp, elements.find("/>", stamp) + 2 - stamp);
  }
  return elements;
}

}  // namespace kvo::edittest
