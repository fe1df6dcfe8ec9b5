// The project element: unique and project identifiers, the document
// version, the modification date, and its text and XML forms.

#include "kvo/server/Project.h"

#include <cstdio>

#include "kvo/server/Guarded.h"
#include "XmlWriter.h"
#include "kvo/com/Date.h"
#include "kvo/interfaces/StatusCodes.h"
#include "kvo/server/Strings.h"
#include "kvo/sys/Clock.h"

namespace kvo::server {

using kvo::com::ComPtr;
using namespace detail;

namespace {

// The cast is not checked, so the accessors below may be used only on a CProject. They are
// declared on the rows of its own tag table.
CProject& AsProject(CBasic& e) { return static_cast<CProject&>(e); }

// The moment as the project identifiers hold it: day of month, hour,
// minute and second, one byte each from the highest down.
LONG StampOfNow() {
  // For example, day 17 at 09:30:05 gives 0x11091E05. Month and year are not part of it, so the
  // same stamp can come up again in another month. The day is at most 31, so the sign bit stays
  // clear.
  const kvo::sys::LocalTime t = kvo::sys::Now();
  const auto stamp = (((static_cast<ULONG>(t.day) << 8 | static_cast<ULONG>(t.hour)) << 8 |
                       static_cast<ULONG>(t.minute))
                      << 8) |
                     static_cast<ULONG>(t.second);
  return static_cast<LONG>(stamp);
}

// Each part has a fixed width, so 7 March 2024, 09:05:00 becomes "20240307090500" and such texts
// sort by time.
std::string Digits(int year, int month, int day, int hour, int minute, int second) {
  char text[40];
  std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", year, month, day, hour, minute, second);
  return text;
}

// --- attributes of the four rows ------------------------------------------------

LONG GetVersionMajor(CBasic&, bool& present, LONG) {
  present = true;
  return CProject::kVersionMajor;  // the version this library writes
}
LONG GetVersionMinor(CBasic&, bool& present, LONG) {
  present = true;
  return CProject::kVersionMinor;
}
// The version read is kept for GetProjectInfoEx to compare; it is not what gets written, since the
// getters return the library's own constants. A document from an older version is therefore saved
// with the current numbers.
bool SetVersionMajor(CBasic& e, const CXmlElementDesc&, const CXmlAttrDesc& a) {
  CProject& p = AsProject(e);
  // SetDocumentVersion takes both halves, so the other half is read back and passed on unchanged.
  // This lets the two attributes arrive in either order.
  p.SetDocumentVersion(a.parsedNumber, p.DocumentVersionMinor());
  return true;
}
bool SetVersionMinor(CBasic& e, const CXmlElementDesc&, const CXmlAttrDesc& a) {
  CProject& p = AsProject(e);
  p.SetDocumentVersion(p.DocumentVersionMajor(), a.parsedNumber);
  return true;
}

LONG GetId1(CBasic& e, bool& present, LONG) {
  present = true;
  LONG id = 0;
  AsProject(e).GetProjectId(&id);
  return id;
}
LONG GetId2(CBasic& e, bool& present, LONG) {
  present = true;
  LONG id = 0;
  AsProject(e).GetProjectId2(&id);
  return id;
}
bool SetId1(CBasic& e, const CXmlElementDesc&, const CXmlAttrDesc& a) {
  LONG id2 = 0;
  // The other identifier is fetched first because SetProjectIds stores both.
  AsProject(e).GetProjectId2(&id2);
  AsProject(e).SetProjectIds(a.parsedNumber, id2);
  return true;
}
bool SetId2(CBasic& e, const CXmlElementDesc&, const CXmlAttrDesc& a) {
  LONG id1 = 0;
  AsProject(e).GetProjectId(&id1);
  AsProject(e).SetProjectIds(id1, a.parsedNumber);
  return true;
}

LONG GetCounter(CBasic& e, bool& present, LONG) {
  present = true;
  return AsProject(e).UniqueIdCounter();
}
bool SetCounter(CBasic& e, const CXmlElementDesc&, const CXmlAttrDesc& a) {
  // The counter has to come back with the document, or CreateUniqueId would start over and hand
  // out numbers already used in it.
  AsProject(e).SetUniqueIdCounter(a.parsedNumber);
  return true;
}

// The parameter selects the part of the modification date: 0 year to 4 minute.
LONG GetModifiedPart(CBasic& e, bool& present, LONG part) {
  present = true;
  const CProject::Modified m = AsProject(e).ModifiedDate();
  const LONG parts[] = {m.year, m.month, m.day, m.hour, m.minute};
  // A part outside 0 to 4 reads as 0.
  return part >= 0 && part < 5 ? parts[part] : 0;
}
bool SetModifiedPart(CBasic& e, const CXmlElementDesc&, const CXmlAttrDesc& a) {
  CProject& p = AsProject(e);
  // One attribute changes one part of a copy, which is then stored whole, so five calls build up
  // the complete date.
  CProject::Modified m = p.ModifiedDate();
  LONG* parts[] = {&m.year, &m.month, &m.day, &m.hour, &m.minute};
  // Checked before the parameter is used as an index into the array above.
  if (a.param < 0 || a.param >= 5) return false;
  *parts[a.param] = a.parsedNumber;
  p.SetModified(m);
  return true;
}

// "name" to "email" of a person's header element, with the sub-note of
// each for the electrician (first 4) and the customer (first 12).
void DeclarePerson(CXmlElementDesc& d, LONG first) {
  struct Field {
    const char* name;
    LONG offset;
  };
  // The offsets do not follow the order of the attributes: with first at 12, city goes to sub-note
  // 15 and zipcode to 14. Changing an offset would move the texts of existing documents to other
  // fields.
  static constexpr Field kFields[] = {{"name", 0},    {"address", 1}, {"city", 3},        {"zipcode", 2},
                                      {"country", 4}, {"phone", 5},   {"mobilephone", 6}, {"email", 7}};
  for (const Field& f : kFields) xmlattr::SubNote(d, f.name, first + f.offset);
}

// The order matters: WriteXmlTo takes row 0 as the root element and rows 1 to 3 as the elements
// directly inside it. DeclareAttributes finds its branch by the tag text, so the spelling must
// match there.
constexpr TagRowDef kRows[] = {
    {elem::TypeProject, "revero_project"},
    {elem::TypeProject, "modified"},
    {elem::TypeProject, "customer_info"},
    {elem::TypeProject, "electrician_info"},
};

}  // namespace

ElementTagTable& CProject::Tags() {
  static ElementTagTable table(kRows, &DeclareAttributes);
  return table;
}

// The table is built with this function, which picks the attributes by the row's tag because all
// four rows have the same element type. A tag without a branch here gets no attributes.
void CProject::DeclareAttributes(TagRow& row) {
  CXmlElementDesc& d = row.descriptor;
  if (row.tag == "revero_project") {
    d.DeclareNumber("version_major", XmlAttrType::CData, XmlValueKind::Decimal, true, &GetVersionMajor,
                    &SetVersionMajor);
    d.DeclareNumber("version_minor", XmlAttrType::CData, XmlValueKind::Decimal, true, &GetVersionMinor,
                    &SetVersionMinor);
    d.DeclareNumber("id1", XmlAttrType::CData, XmlValueKind::Hex, true, &GetId1, &SetId1);
    d.DeclareNumber("id2", XmlAttrType::CData, XmlValueKind::Hex, true, &GetId2, &SetId2);
    xmlattr::Flags(d);
    xmlattr::Icon(d);
    xmlattr::HelpId(d);
    d.DeclareNumber("last_unique_id", XmlAttrType::CData, XmlValueKind::Hex, true, &GetCounter, &SetCounter);
    xmlattr::SubNote(d, "number", projectnote::Number);
    xmlattr::SubNote(d, "drawing", projectnote::Drawing);
    xmlattr::SubNote(d, "type", projectnote::Type);
    xmlattr::SubNote(d, "programmer", projectnote::Programmer);
  } else if (row.tag == "modified") {
    const char* parts[] = {"year", "month", "day", "hour", "minute"};
    for (LONG i = 0; i < 5; ++i) {
      // The index goes along as the parameter, so one getter and one setter serve all five parts.
      d.DeclareNumberWithParam(parts[i], true, XmlValueKind::Decimal, &GetModifiedPart, &SetModifiedPart, i);
    }
  } else if (row.tag == "customer_info") {
    DeclarePerson(d, projectnote::Customer);
  } else if (row.tag == "electrician_info") {
    DeclarePerson(d, projectnote::Electrician);
  }
}

CProject::CProject() {
  SetType(elem::TypeProject);
  const kvo::sys::LocalTime t = kvo::sys::Now();
  // A new project gets its moment of creation as ini string; Load falls back on it.
  SetIniString(Digits(t.year, t.month, t.day, t.hour, t.minute, t.second));
  SetTagTable(Tags());
}

// --- IProject -------------------------------------------------------------------------

HRESULT CProject::CreateUniqueId(LONG type, LONG* id) {
  if (!id) return E_POINTER;
  // fetch_add returns the old value, so 1 is added to get the new one. The counter goes above the
  // low byte, which holds the type: the first id for type 0x65 is 0x165. The type must fit in one
  // byte, or it would run into the counter bits. Only the low 24 bits of the counter survive the
  // shift. Relaxed order is enough, since each caller only needs a number of its own.
  const auto counter = static_cast<ULONG>(counter_.fetch_add(1, std::memory_order_relaxed) + 1);
  *id = static_cast<LONG>((counter << 8) | static_cast<ULONG>(type));
  return S_OK;
}

HRESULT CProject::CreateUniqueIdEx(LONG type, LONG mainType, LONG* id) {
  // These two main types override the type passed in, so the low byte of the id shows the kind of
  // reference.
  if (mainType == elem::MainTypeRefPrimary) type = elem::TypeRefPrimaryId;
  if (mainType == elem::MainTypeRefSecondary) type = elem::TypeRefSecondaryId;
  return CreateUniqueId(type, id);
}

HRESULT CProject::ResetUniqueId() {
  // The next id is made with counter 1 again, so it can equal one given out before the reset.
  counter_.store(0, std::memory_order_relaxed);
  return S_OK;
}

HRESULT CProject::GetProjectInfo(BSTR* projectInfo) {
  return Guarded([&] { return CopyOut(ExpandNoteFields(LoadResString(str::ProjectInfo)), projectInfo); });
}

HRESULT CProject::GetProjectId(LONG* projectId) {
  if (!projectId) return E_POINTER;
  *projectId = id1_.load(std::memory_order_relaxed);
  return S_OK;
}

HRESULT CProject::GetProjectId2(LONG* projectId2) {
  if (!projectId2) return E_POINTER;
  *projectId2 = id2_.load(std::memory_order_relaxed);
  return S_OK;
}

HRESULT CProject::SetProjectId1() {
  id1_.store(StampOfNow(), std::memory_order_relaxed);
  return S_OK;
}

HRESULT CProject::SetProjectId2() {
  id2_.store(StampOfNow(), std::memory_order_relaxed);
  return S_OK;
}

void CProject::SetProjectIds(LONG id1, LONG id2) {
  // The values are stored as given, unlike in SetProjectId1 and SetProjectId2, which take the
  // current time.
  id1_.store(id1, std::memory_order_relaxed);
  id2_.store(id2, std::memory_order_relaxed);
}

void CProject::SetDocumentVersion(LONG major, LONG minor) {
  docMajor_.store(major, std::memory_order_relaxed);
  docMinor_.store(minor, std::memory_order_relaxed);
}

CProject::Modified CProject::ModifiedDate() const {
  // The lock covers all five parts, so a reader does not get a mix of two dates.
  std::lock_guard lock(modifiedLock_);
  return modified_;
}

void CProject::SetModified(const Modified& modified) {
  std::lock_guard lock(modifiedLock_);
  modified_ = modified;
}

HRESULT CProject::GetProjectInfoEx(T_ProjectFileInfo* P_PFI) {
  if (!P_PFI) return E_POINTER;
  return Guarded([&]() -> HRESULT {
    const LONG major = DocumentVersionMajor();
    const LONG minor = DocumentVersionMinor();
    if (major > kVersionMajor) return status::ProjectFileNewerMajor;  // the record stays as it was
    kvo::com::Bstr number, customer;
    GetSubNote(projectnote::Number, number.Out());
    // The customer's first sub-note, at offset 0, is the name.
    GetSubNote(projectnote::Customer, customer.Out());
    const Modified m = ModifiedDate();
    // Detach hands the two strings over to the record, so from here on they belong to the caller.
    P_PFI->projectnumber = number.Detach();
    P_PFI->customername = customer.Detach();
    // Parts that make no valid date are reported as 0.
    P_PFI->modified = kvo::com::DateFromParts(m.year, m.month, m.day, m.hour, m.minute).value_or(0);
    // A newer minor version still fills the record and only changes the status. With an older
    // major version the minor number does not matter: if the library writes 3.1, a 2.9 document
    // gives S_OK and a 3.2 one the newer-minor status.
    return major == kVersionMajor && minor > kVersionMinor ? status::ProjectFileNewerMinor : S_OK;
  });
}

HRESULT CProject::SetModifiedDate(DATE P_Modified) {
  const auto parts = kvo::com::PartsFromDate(P_Modified);
  // A date that cannot be split is refused, and the stored one stays.
  if (!parts) return E_INVALIDARG;
  // The seconds are not kept.
  SetModified({parts->wYear, parts->wMonth, parts->wDay, parts->wHour, parts->wMinute});
  return S_OK;
}

// --- the text record ----------------------------------------------------------------

HRESULT CProject::Load(IArchive* archive) {
  // Kept from before the load, because the record may leave the ini string empty; in that case the
  // earlier stamp is put back, also when the load failed.
  const std::string stamp = IniString();
  const HRESULT hr = CBasic::Load(archive);
  if (IniString().empty()) SetIniString(stamp);
  return hr;
}

HRESULT CProject::SaveFields(IArchive* archive) {
  // LoadFields reads these four numbers back in the same order, so a change here needs one there
  // and a new record version.
  const LONG numbers[] = {Id(), UniqueIdCounter(), id1_.load(std::memory_order_relaxed),
                          id2_.load(std::memory_order_relaxed)};
  for (LONG n : numbers) {
    if (HRESULT hr = archive->WriteLong(n); FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT CProject::LoadFields(IArchive* archive, LONG version) {
  // Version 1 records have none of these fields, so nothing may be read from the archive.
  if (version == 1) return S_OK;
  if (version < 1 || version > 4) return E_FAIL;
  LONG id = 0, counter = 0;
  if (FAILED(archive->ReadLong(&id)) || FAILED(archive->ReadLong(&counter))) return E_FAIL;
  SetID(id);
  SetUniqueIdCounter(counter);
  // Version 2 ends after the counter, so the project identifiers are made from the current time.
  if (version == 2) {
    SetProjectId1();
    SetProjectId2();
    return S_OK;
  }
  LONG id1 = 0, id2 = 0;
  // Version 3 has them in the record too, so they must be read past even though they are replaced
  // below.
  if (FAILED(archive->ReadLong(&id1)) || FAILED(archive->ReadLong(&id2))) return E_FAIL;
  SetProjectIds(id1, id2);
  if (version == 3) {
    // Version 3 records carried identifiers that are not to be trusted.
    ResetUniqueId();
    SetProjectId1();
    SetProjectId2();
  }
  return S_OK;
}

// --- the XML document -----------------------------------------------------------------

HRESULT CProject::ResetDeclared() {
  // The round belongs to the descriptor class as a whole, not to this project.
  CXmlElementDesc::StartDeclarationRound();
  return S_OK;
}

HRESULT CProject::WriteDtdTo(const XmlOut& out, LONG level) {
  // The project's literal defaults stay the empty text and 0: they are
  // never taken from an element.
  for (TagRow& row : TagTable()) {
    if (HRESULT hr = DeclareRow(out, row); FAILED(hr)) return hr;
  }
  return WriteChildrenDtd(out, level);
}

HRESULT CProject::WriteXmlTo(const XmlOut& out, LONG level) {
  const auto rows = TagTable();
  // The rows are used by fixed index below, so fewer than four cannot be written.
  if (rows.size() < 4) return E_FAIL;
  const CXmlElementDesc& root = rows[0].descriptor;
  // The root line is written with false and gets its end tag below; the three rows after it pass
  // true and have no end tag.
  HRESULT hr = WriteTagLine(*this, root, out, level, false);
  for (std::size_t r = 1; r < 4 && SUCCEEDED(hr); ++r) {
    hr = WriteTagLine(*this, rows[r].descriptor, out, level + 1, true);
  }
  if (FAILED(hr)) return hr;
  const HRESULT children = WriteChildrenXml(out, level + 1);
  // The end tag is written even when the children failed, so the root element is still closed. A
  // failure of the end tag itself is reported before that of the children.
  hr = WriteEndTag(out, level, root);
  return FAILED(hr) ? hr : children;
}

HRESULT CProject::ResolveLinks(IXmlIdMap* map) {
  const Modified m = ModifiedDate();
  // The element's text becomes the modification date, with 00 for the seconds, which are not
  // stored.
  SetText(Digits(m.year, m.month, m.day, m.hour, m.minute, 0));
  return CBasic::ResolveLinks(map);
}

}  // namespace kvo::server
