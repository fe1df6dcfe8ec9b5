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

bool WriteRecord(IBasic* root, const char* type, const std::filesystem::path& file, std::string* error) {
  if (!TimersTick(root, error)) return false;
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  auto fm = kvo::com::MakeObject<kvo::server::CFileManager>();
  if (!root || !fm || FAILED(fm->StoreElement(root, Bstr::FromUtf8(type).Get())) ||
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

std::vector<std::filesystem::path> GeneratedFiles() { return {"Data/progConditional.def"}; }

bool GenerateAll(const std::filesystem::path& programFolder, std::string* error) {
  return WriteRecord(ConditionalProgramTemplate().Get(), "PROGRAM", programFolder / "Data" / "progConditional.def",
                     error);
}

}  // namespace kvo::datagen
