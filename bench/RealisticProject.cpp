/*
 * Builds in memory a Danish house project of exactly kRealisticElements elements and can save it
 * as an XML project file. It starts from the project template, fills the controller with modules
 * and terminals, then creates groups with their resources, and only then the programs, because
 * these link to terminals and to resources of two groups. Builder creates and inserts elements
 * while keeping one running count and one failure flag. That count decides how many extra lights
 * are added as filler. Ids are handed out last, in one walk over the finished tree.
 */
#include "RealisticProject.h"

#include <vector>

#include "kvo/com/Bstr.h"
#include "kvo/datagen/Generate.h"
#include "kvo/interfaces/ElementTypes.h"
#include "kvo/interfaces/ServerClasses.h"
#include "kvo/server/FileManager.h"
#include "kvo/server/Module.h"

namespace kvo::bench {

namespace {

using kvo::com::Bstr;
using kvo::com::ComPtr;
namespace elem = kvo::elem;
using namespace kvo::server;

// The rights an element gets when the installer inserts it himself, as the
// installation's definitions give them.
constexpr LONG kOwnFlags = elem::FlagDelete | elem::FlagMove | elem::FlagCopy | elem::FlagSort | elem::FlagEditText |
                           elem::FlagEditNote;
// Terminals don't use this set: they can't be deleted or moved, so they list their own rights
// where they are made.
constexpr LONG kResourceFlags = kOwnFlags | elem::FlagEditValue | elem::FlagRead | elem::FlagWrite;
constexpr LONG kContainerFlags = elem::FlagInsert | elem::FlagSort | elem::FlagEditText | elem::FlagEditNote;
constexpr LONG kProgramFlags = elem::FlagDelete | elem::FlagInsert | elem::FlagMove | elem::FlagCopy |
                               elem::FlagEditText | elem::FlagEditNote;
// The choices sit between bars and are counted from 0, so the value "0" is Fra and "1" is Til.
constexpr const char* kOffOn = "|Fra|Til|";

// 16 modules of 16 terminals give 256 inputs and 256 outputs. Programs number up to 439, so their
// terminal choice wraps round.
constexpr int kInputModules = 16, kOutputModules = 16, kTerminalsPerModule = 16;
constexpr int kGroups = 40;
constexpr int kProgramsPerGroup = 11;  // 440 programs

// A resource kind of a group: how many of it, and what its programs do with it.
struct Kind {
  // Points at the class identifier rather than holding it; Make gets the identifier itself.
  const CLSID* clsid;
  LONG type;
  // Elements used as constants don't take this value; Part gives them MainTypeConstant instead.
  LONG mainType;  // below 0: the class's own
  // Start of the element's name; a number from 1 follows, as in "Lys 3".
  const char* text;
  // The choices or the range, divided by bars; when empty, Make leaves the element's own string
  // alone.
  const char* iniString;
  const char* value;
  // Must stay above 0, since programs choose a resource by the remainder of a division by this
  // number.
  int perGroup;
};

const Kind kFlag{&CLSID_Bool, elem::TypeFlag, 10, "Lys", kOffOn, "0", 40};
const Kind kInteger{&CLSID_Int, elem::TypeInteger, -1, "Niveau", "|0|100|", "0", 10};
const Kind kCounter{&CLSID_Int, elem::TypeCounter, -1, "Tæller", "|0|9999|", "0", 4};
const Kind kTimer{&CLSID_MyTimer, elem::TypeTimer, elem::TypeTimer, "Timer", "", "000030000", 10};
const Kind kClock{&CLSID_Clock, elem::TypeTimeOfDay, elem::TypeTimeOfDay, "Tidspunkt", "", "", 5};
const Kind kDate{&CLSID_Date, elem::TypeDate, -1, "Dato", "", "", 4};
const Kind kWeekDay{&CLSID_WeekDay, elem::TypeWeekDay, -1, "Ugedag", "", "", 4};
const Kind kEnum{&CLSID_Enum, elem::TypeEnum, -1, "Scene", "|Dag|Aften|Nat|Ferie|", "0", 8};
// The position here is the index into Group::resources, so building and lookup both go through
// this array. The amounts add up to 40+10+4+10+5+4+4+8 = 85 resources a group, or 3400 in 40
// groups.
const Kind* const kKinds[] = {&kFlag, &kInteger, &kCounter, &kTimer, &kClock, &kDate, &kWeekDay, &kEnum};

// Creates elements and hangs them into the tree. Callers may chain calls without checking each
// result: a failed step yields an empty pointer, the next Add refuses it, and the failure flag
// stays set until the build looks at it.
class Builder {
 public:
  // Elements in the project so far. Add counts just the element it inserts, so whoever inserts a
  // ready-made subtree must add its descendants.
  long count = 0;
  // Set on the first failure and not cleared again by the builder.
  bool failed = false;

  // Makes a free-standing element that isn't counted until Add inserts it. An empty note,
  // iniString or value is not written, so the class's own default remains.
  ComPtr<IBasic> Make(const CLSID& clsid, LONG type, LONG mainType, const std::string& text, LONG flags,
                      const std::string& note = {}, const char* iniString = "", const char* value = "") {
    ComPtr<IBasic> e;
    if (FAILED(CreateServerObject(clsid, IBasic::iid, e.PutVoid())) || !e) {
      failed = true;
      return {};
    }
    e->put_type(type);
    // Types above 110 share the icons of the lower numbers: type 120 gets icon 10, while type 110
    // keeps 110.
    e->put_Icon(type <= 110 ? type : type - 110);
    if (mainType >= 0) e->put_MainType(mainType);
    e->put_flags(flags);
    e->put_Text(Bstr::FromUtf8(text).Get());
    if (!note.empty()) e->PutSubNote(0, Bstr::FromUtf8(note).Get());
    if (*iniString) e->put_IniString(Bstr::FromUtf8(iniString).Get());
    if (*value) e->put_Value(Bstr::FromUtf8(value).Get());
    return e;
  }

  // A null parent or child counts as a failure, which lets a failed Make or a folder that wasn't
  // found be passed straight in. The count rises only after a successful insert.
  ComPtr<IBasic> Add(IBasic* parent, ComPtr<IBasic> child) {
    if (!parent || !child || FAILED(parent->InsertChild(child.Get(), nullptr))) {
      failed = true;
      return {};
    }
    ++count;
    return child;
  }

  ComPtr<IBasic> Resource(IBasic* parent, const Kind& k, const std::string& text) {
    // Timers are marked as system resources on top of the usual rights; the other kinds are not.
    const LONG flags = k.type == elem::TypeTimer ? kResourceFlags | elem::FlagSystemResource : kResourceFlags;
    return Add(parent, Make(*k.clsid, k.type, k.mainType, text, flags, {}, k.iniString, k.value));
  }

  // An event, condition or action naming `resource` by its method; with a
  // constant, the operand is a value element of the resource's kind held
  // as the part's child, as the edit-constant dialog leaves it.
  void Part(IBasic* container, LONG type, LONG method, const char* text, IBasic* resource,
            const Kind* constantOf = nullptr, const char* constant = "") {
    // Anything that is neither an event nor a condition becomes an action.
    const CLSID& clsid = type == elem::TypeEvent ? CLSID_MyEvent : type == elem::TypeCondition ? CLSID_Condition
                                                                                               : CLSID_Action;
    // The method number goes in as the main type, so method 35 is stored through put_MainType(35).
    auto part = Add(container, Make(clsid, type, method, text, kOwnFlags));
    if (!part) return;
    part->put_Link(resource);
    // For "%P > %S" with "70", the part's first link is the level and its second link is a new
    // child element holding 70. The child also links to the level it is compared with.
    if (constantOf) {
      auto value = Add(part.Get(), Make(*constantOf->clsid, constantOf->type, elem::MainTypeConstant, "Konstant",
                                        kResourceFlags, {}, constantOf->iniString, constant));
      if (value) {
        value->put_Link(resource);
        part->put_Link2(value.Get());
      }
    }
  }
};

// Looks at direct children only and returns the first match, or an empty pointer. The parent must
// not be null.
ComPtr<IBasic> ChildOfType(IBasic* parent, LONG type) {
  ComPtr<IBasic> c;
  parent->get_Child(c.ReleaseAndGetAddressOf());
  while (c) {
    LONG t = 0;
    c->get_type(&t);
    if (t == type) return c;
    // The sibling is fetched while the current element is still held, and only then does the
    // pointer move on.
    ComPtr<IBasic> next;
    c->get_Sibling(next.ReleaseAndGetAddressOf());
    c = std::move(next);
  }
  return {};
}

// Every element gets its id from the project, as the editor's commands
// give them; the template's elements keep theirs (a new element has none: -1).
void GiveIds(IProject* project, IBasic* e) {
  // Siblings are walked in this loop and only children recurse, so the depth of the calls follows
  // the depth of the tree and not the length of a long child list. A null start does nothing.
  for (ComPtr<IBasic> c(e); c;) {
    ComPtr<IIdent> ident;
    LONG id = 0, type = 0, mainType = 0;
    // An id above 0 is kept, so only elements still without one ask the project for a new id.
    if (SUCCEEDED(c->QueryInterface(IIdent::iid, ident.PutVoid())) && SUCCEEDED(ident->GetID(&id)) && id <= 0) {
      c->get_type(&type);
      c->get_MainType(&mainType);
      if (SUCCEEDED(project->CreateUniqueIdEx(type, mainType, &id))) ident->SetID(id);
    }
    ComPtr<IBasic> child;
    c->get_Child(child.ReleaseAndGetAddressOf());
    if (child) GiveIds(project, child.Get());
    ComPtr<IBasic> next;
    c->get_Sibling(next.ReleaseAndGetAddressOf());
    c = std::move(next);
  }
}

// The element with everything below it.
long CountElements(IBasic* e) {
  // Starts at 1 for the element itself; its siblings are not included. A parent with two leaves
  // gives 3.
  long n = 1;
  ComPtr<IBasic> c;
  e->get_Child(c.ReleaseAndGetAddressOf());
  while (c) {
    n += CountElements(c.Get());
    ComPtr<IBasic> next;
    c->get_Sibling(next.ReleaseAndGetAddressOf());
    c = std::move(next);
  }
  return n;
}

struct Group {
  std::vector<std::vector<ComPtr<IBasic>>> resources;  // by kind, in kKinds order
  // Compares addresses, not contents, so pass one of the kind constants above and not a copy. A
  // kind that isn't in kKinds falls back to the first list, the flags.
  const std::vector<ComPtr<IBasic>>& Of(const Kind& k) const {
    for (std::size_t i = 0; i < std::size(kKinds); ++i)
      if (kKinds[i] == &k) return resources[i];
    return resources[0];
  }
};

}  // namespace

// Returns an empty pointer if any step fails or the total misses the target, never a partly filled
// project.
ComPtr<IBasic> RealisticProject() {
  Builder b;
  auto project = kvo::datagen::NewProjectTemplate();
  if (!project) return {};
  project->put_Text(Bstr::FromUtf8("Villa Søndergård").Get());
  project->PutSubNote(0, Bstr::FromUtf8("Nybyggeri, 2 etager og kælder").Get());
  // The template's elements, the project itself included, are part of the total and must be
  // counted before anything is added.
  b.count = CountElements(project.Get());
  auto controller = ChildOfType(project.Get(), elem::TypeController);
  auto groupsFolder = ChildOfType(project.Get(), elem::TypeGroups);
  if (!controller || !groupsFolder) return {};
  // These two may be empty without a check here: Add then refuses the null parent, and the failure
  // ends the build before the programs.
  auto inputFolder = ChildOfType(controller.Get(), elem::TypeInputModules);
  auto outputFolder = ChildOfType(controller.Get(), elem::TypeOutputModules);

  // The controller's modules, their terminals in the programs below.
  std::vector<ComPtr<IBasic>> inputs, outputs;
  // Runs twice, for inputs and then for outputs.
  for (int input = 1; input >= 0; --input) {
    const int modules = input ? kInputModules : kOutputModules;
    for (int m = 1; m <= modules; ++m) {
      auto module = b.Add((input ? inputFolder : outputFolder).Get(),
                          b.Make(CLSID_Module, input ? elem::TypeInputModule : elem::TypeOutputModule,
                                 kTerminalsPerModule, (input ? "Indgangsmodul " : "Udgangsmodul ") + std::to_string(m),
                                 elem::FlagEditText | elem::FlagEditNote | elem::FlagSort,
                                 input ? "Tryk og følere" : "Lys, motorer og ventiler"));
      // Its first I/O point, as the new-module command places it; the
      // terminals' ids follow from it.
      if (module) module->put_IniString(Bstr::FromUtf8(std::to_string((m - 1) * kTerminalsPerModule)).Get());
      // Terminals are stored in order, so module m, terminal t is at (m-1)*16 + t-1; index 17 is
      // "Tryk 2.2".
      for (int t = 1; module && t <= kTerminalsPerModule; ++t) {
        // Inputs are system resources without the write right; outputs can be written.
        const LONG flags = elem::FlagEditText | elem::FlagEditNote | elem::FlagEditValue | elem::FlagRead |
                           (input ? elem::FlagSystemResource : elem::FlagWrite);
        auto terminal = b.Add(module.Get(), b.Make(input ? CLSID_SysInput : CLSID_SysOutput,
                                                   input ? elem::TypeSystemInput : elem::TypeSystemOutput, 10,
                                                   (input ? "Tryk " : "Udgang ") + std::to_string(m) + "." +
                                                       std::to_string(t),
                                                   flags, t % 4 == 0 ? "Monteret i loftet" : "", kOffOn, "0"));
        (input ? inputs : outputs).push_back(terminal);
      }
    }
  }

  static const char* const kRooms[] = {"Køkken", "Stue", "Soveværelse", "Bad", "Gang", "Kontor", "Entré", "Garage"};
  std::vector<Group> groups(kGroups);
  std::vector<ComPtr<IBasic>> groupElements;
  for (int g = 0; g < kGroups; ++g) {
    // Names go through the eight rooms and then raise the number: group 10 is "Soveværelse 2" with
    // the note "Etage 1".
    auto group = b.Add(groupsFolder.Get(), b.Make(CLSID_Simple, elem::TypeGroup, 0,
                                                  std::string(kRooms[g % 8]) + " " + std::to_string(g / 8 + 1),
                                                  kOwnFlags | elem::FlagInsert, "Etage " + std::to_string(g % 3)));
    groupElements.push_back(group);
    for (const Kind* k : kKinds) {
      // The list is added even when the group could not be made, which keeps the indexes in step
      // with kKinds.
      groups[g].resources.emplace_back();
      for (int i = 1; group && i <= k->perGroup; ++i)
        groups[g].resources.back().push_back(b.Resource(group.Get(), *k, std::string(k->text) + " " + std::to_string(i)));
    }
  }
  // The programs rely on this stop: past it the terminal and resource lists are filled, so pick
  // neither divides by zero nor returns a null element.
  if (b.failed) return {};

  // Programs: each starts on a terminal or a resource of its group, tests
  // others and sets outputs, flags and numbers, some with constants.
  for (int g = 0; g < kGroups; ++g) {
    const Group& own = groups[g];
    // The last group's neighbour is group 0. This is why the resources of all groups exist before
    // the first program is made.
    const Group& next = groups[(g + 1) % kGroups];
    for (int p = 0; p < kProgramsPerGroup; ++p) {
      // Number of the program across all groups, 0 to 439, which spreads the programs over the
      // terminals.
      const int n = g * kProgramsPerGroup + p;
      auto program = kvo::datagen::ConditionalProgramTemplate();
      if (!program) return {};
      program->put_Text(Bstr::FromUtf8("Program " + std::to_string(p + 1)).Get());
      b.Add(groupElements[g].Get(), program);
      // Add has counted the program itself, so only its descendants are added. This must come
      // before the calls to Part, whose elements count themselves and would otherwise be counted
      // twice.
      b.count += CountElements(program.Get()) - 1;
      auto events = ChildOfType(program.Get(), elem::TypeEvents);
      auto actions = ChildOfType(program.Get(), elem::TypeActions);
      auto branch = actions ? ChildOfType(actions.Get(), elem::TypeProgramSub) : ComPtr<IBasic>();
      if (!events || !branch) return {};
      auto conditions = ChildOfType(branch.Get(), elem::TypeConditions);
      ComPtr<IBasic> then, otherwise;
      // The branch holds two action lists of the same type, told apart only by order: the first
      // runs when the conditions hold, the second otherwise. ChildOfType would find just the
      // first.
      branch->GetFirst(elem::TypeActions, then.ReleaseAndGetAddressOf());
      if (then) then->GetNextSiblingType(elem::TypeActions, otherwise.ReleaseAndGetAddressOf());
      if (!conditions || !then || !otherwise) return {};
      // Wraps a too large index: 300 among 256 inputs becomes 44, "Tryk 3.13". The returned
      // pointer is borrowed; the lists keep the element alive.
      auto pick = [](const std::vector<ComPtr<IBasic>>& v, int i) { return v[static_cast<std::size_t>(i) % v.size()].Get(); };

      // Eleven programs a group use the first pattern three times and the other four twice each.
      // With their constants, the parts add 3*6 + 2*6 + 2*8 + 2*7 + 2*5 = 70 elements a group.
      switch (p % 5) {
        case 0:  // a press switches a light, unless the scene is night
          b.Part(events.Get(), elem::TypeEvent, 10, "%P er tændt", pick(inputs, n));
          // The constant is a position in the scene list counted from 0: Dag, Aften, Nat, so "2"
          // is night.
          b.Part(conditions.Get(), elem::TypeCondition, 40, "%P <> %S", pick(own.Of(kEnum), p), &kEnum, "2");
          b.Part(then.Get(), elem::TypeAction, 35, "Skift %P", pick(outputs, n));
          b.Part(then.Get(), elem::TypeAction, 190, "Start %P", pick(own.Of(kTimer), p));
          b.Part(otherwise.Get(), elem::TypeAction, 10, "Tænd %P", pick(own.Of(kFlag), p));
          break;
        case 1:  // a timer runs out: lights off, count it
          b.Part(events.Get(), elem::TypeEvent, 10, "%P er udløbet", pick(own.Of(kTimer), p));
          b.Part(conditions.Get(), elem::TypeCondition, 10, "%P er tændt", pick(own.Of(kFlag), p + 1));
          b.Part(conditions.Get(), elem::TypeCondition, 15, "I dag er %P", pick(own.Of(kDate), p));
          b.Part(then.Get(), elem::TypeAction, 20, "Sluk %P", pick(outputs, n + 1));
          b.Part(then.Get(), elem::TypeAction, 84, "Tæl %P op", pick(own.Of(kCounter), p));
          b.Part(otherwise.Get(), elem::TypeAction, 20, "Sluk %P", pick(own.Of(kFlag), p + 1));
          break;
        case 2:  // a level crosses a limit
          b.Part(events.Get(), elem::TypeEvent, 150, "%P ændres", pick(own.Of(kInteger), p));
          b.Part(events.Get(), elem::TypeEvent, 150, "%P skifter", pick(inputs, n + 3));
          b.Part(conditions.Get(), elem::TypeCondition, 50, "%P > %S", pick(own.Of(kInteger), p), &kInteger, "70");
          b.Part(then.Get(), elem::TypeAction, 30, "%P := %S", pick(next.Of(kInteger), p), &kInteger, "20");
          b.Part(then.Get(), elem::TypeAction, 10, "Tænd %P", pick(outputs, n + 2));
          // Only four counters exist, so program index 7 wraps to position 3, "Tæller 4".
          b.Part(otherwise.Get(), elem::TypeAction, 87, "Tæl %P ned", pick(own.Of(kCounter), p));
          break;
        case 3:  // the clock starts the evening scene on chosen days
          b.Part(events.Get(), elem::TypeEvent, 10, "Klokken bliver %P", pick(own.Of(kClock), p));
          b.Part(conditions.Get(), elem::TypeCondition, 10, "I dag er %P", pick(own.Of(kWeekDay), p));
          b.Part(conditions.Get(), elem::TypeCondition, 20, "%P er slukket", pick(next.Of(kFlag), p));
          b.Part(then.Get(), elem::TypeAction, 30, "%P := %S", pick(own.Of(kEnum), p), &kEnum, "1");
          b.Part(then.Get(), elem::TypeAction, 10, "Tænd %P", pick(next.Of(kFlag), p + 2));
          b.Part(otherwise.Get(), elem::TypeAction, 84, "Næste %P", pick(own.Of(kEnum), p + 1));
          break;
        default:  // a flag of the next room follows this one
          // Both flags have the same position in their rooms: program index 4 uses position 7,
          // "Lys 8", here and next door.
          b.Part(events.Get(), elem::TypeEvent, 20, "%P er slukket", pick(own.Of(kFlag), p + 3));
          b.Part(conditions.Get(), elem::TypeCondition, 210, "%P tæller ned", pick(own.Of(kTimer), p + 1));
          b.Part(then.Get(), elem::TypeAction, 220, "Stop %P", pick(own.Of(kTimer), p + 1));
          b.Part(then.Get(), elem::TypeAction, 20, "Sluk %P", pick(next.Of(kFlag), p + 3));
          b.Part(otherwise.Get(), elem::TypeAction, 35, "Skift %P", pick(outputs, n + 5));
          break;
      }
    }
  }
  // Lights in every room make up the round number.
  for (int i = 1; !b.failed && b.count < kRealisticElements; ++i)
    b.Resource(groupElements[static_cast<std::size_t>(i) % groupElements.size()].Get(), kFlag,
               "Ekstra lys " + std::to_string(i));
  // The filler can only add elements. If larger module, group or program numbers push the count
  // past the target, no light is added and the build fails here, so kRealisticElements has to be
  // raised along with them.
  if (b.failed || b.count != kRealisticElements) return {};

  ComPtr<IProject> ids;
  if (FAILED(project->QueryInterface(IProject::iid, ids.PutVoid()))) return {};
  ComPtr<IBasic> first;
  project->get_Child(first.ReleaseAndGetAddressOf());
  // Starts at the project's first child, so the project element itself is not given an id here. It
  // comes last so that the filler lights get ids too.
  GiveIds(ids.Get(), first.Get());
  return project;
}

// Returns false with a message on failure; error may be null when the caller doesn't want the
// text.
bool WriteRealisticProject(const std::filesystem::path& file, std::string* error) {
  auto project = RealisticProject();
  if (!project) {
    if (error) *error = "the realistic project could not be built";
    return false;
  }
  auto fm = kvo::com::MakeObject<CFileManager>();
  // The project is first stored in the file manager under the name PROJECT and then saved; if
  // storing fails, Save isn't called.
  if (!fm || FAILED(fm->StoreElementXML(project.Get(), Bstr(u"PROJECT").Get())) ||
      FAILED(fm->Save(Bstr::FromUtf8(file.string()).Get()))) {
    if (error) *error = "cannot write " + file.string();
    return false;
  }
  return true;
}

}  // namespace kvo::bench
