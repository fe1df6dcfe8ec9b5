// The RS485 modem's table: its settings from the modem's sub-notes and its
// twelve children as resources. Always sent; without a usable modem the
// default records go.

#include <cctype>

#include "ImageTables.h"
#include "kvo/com/Bstr.h"

namespace kvo::access::image {

using kvo::com::Bstr;
using kvo::com::ComPtr;
using kvo::com::Variant;

namespace {

constexpr FieldSpec kPhoneFields[] = {Text(32)};
constexpr FieldSpec kIdCodeFields[] = {Text(16)};
constexpr RecordLayout kPhone{kPhoneFields}, kIdCode{kIdCodeFields};
const RecordLayout& kBit = kBitValue;

// A sub-note read as a decimal number: leading blanks and a sign, up to
// the first other character; nothing readable gives 0.
std::int64_t ReadNumber(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  // At most one sign is taken, so "+-5" stops at the second character and gives 0.
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::int64_t value = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    value = value * 10 + (text[i] - '0');
    // Reducing at each digit keeps the low 32 bits correct and the next multiplication far from
    // 64-bit overflow. "4294967297" ends as 1.
    if (value > 0xFFFFFFFFll) value %= 0x100000000ll;  // only the low bits are stored
  }
  return negative ? -value : value;
}

// A null modem and a failed read both give an empty text, which ReadNumber turns into 0.
std::string SubNote(IBasic* modem, LONG index) {
  Bstr text;
  if (modem && SUCCEEDED(modem->GetSubNote(index, text.Out()))) return text.Ansi();
  return {};
}

// The groups in the order of the header.
enum Group { Phone, Alarm, AlarmUsed, Access, IdCode, Pause, Delay, Flags, Flag8, Flag9, Number, Flag10, kGroups };

// Collect fills the groups and sets used_, on which Resolve and FindElement depend, so it has to
// run before them.
class CModemTable : public CResourceTableBase {
 public:
  CModemTable(CImageBuilder& builder, IBasic* root) : CResourceTableBase(builder, root) {
    // Rows are matched to Group by position, so a change in the enum's order needs the same change
    // here. The kind numbers do not follow that order.
    const struct {
      std::uint8_t kind;
      const RecordLayout* fields;
    } kGroupKinds[kGroups] = {{18, &kPhone}, {23, &kByteRange}, {28, &kBit},  {19, &kWordRange},
                              {24, &kIdCode}, {20, &kByteRange}, {21, &kByteRange}, {27, &kBit},
                              {26, &kBit},   {25, &kBit},       {22, &kByteRange}, {29, &kBit}};
    for (int g = 0; g < kGroups; ++g) {
      groups_[g].kind = kGroupKinds[g].kind;
      groups_[g].valueFields = kGroupKinds[g].fields;
    }
  }

  HRESULT Collect() override {
    std::vector<ComPtr<IBasic>> found;
    if (HRESULT hr = Walk(WalkRule({etype::Modem}), &found); FAILED(hr)) return hr;
    std::vector<ComPtr<IBasic>> children;
    // The modem is used only if the walk finds exactly one and it reports exactly 12 children; two
    // modems lead to the defaults.
    if (found.size() == 1) {
      LONG count = 0;
      if (SUCCEEDED(found.front()->GetChildCount(&count)) && count == 12) children = ChildrenOf(found.front().Get());
    }
    // The fetched list is measured again because children[0] to children[11] are indexed below
    // without further checks.
    IBasic* modem = children.size() == 12 ? found.front().Get() : nullptr;
    used_ = modem != nullptr;

    // Records added this way carry no element, so they take no part in resolving or lookup.
    auto add = [&](Group g, std::uint32_t id, std::uint8_t attribute, std::vector<std::int64_t> values,
                   std::string text = {}) {
      ResourceRecord r;
      r.head.id = id;
      r.head.attribute = attribute;
      r.values = std::move(values);
      r.text = std::move(text);
      groups_[g].records.push_back(std::move(r));
    };
    // The fallback applies only without a modem; with one, an unreadable sub-note gives 0.
    auto number = [&](LONG note, std::int64_t fallback) { return modem ? ReadNumber(SubNote(modem, note)) : fallback; };
    // Ids of repeated records lie 256 apart: 115, 371, 627 and 883 for sub-notes 10 to 13.
    for (std::uint32_t k = 0; k < 4; ++k) add(Phone, 115 + 256 * k, 0, {}, modem ? SubNote(modem, 10 + k) : "");
    // The three values are current value, minimum and maximum, here from sub-notes 14 to 21.
    for (std::uint32_t k = 0; k < 8; ++k) add(Alarm, 120 + 256 * k, 0, {number(14 + k, 0), 0, 3});
    for (std::uint32_t k = 0; k < 8; ++k) {
      // Starts at 0 because the call's result is not tested. If child 2 has three children of its
      // own, record 637 gets attribute 4 and value 1.
      LONG grandchildren = 0;
      if (modem) children[k]->GetChildCount(&grandchildren);
      add(AlarmUsed, 125 + 256 * k, modem ? 4 : 0, {grandchildren > 0 ? 1 : 0});
    }
    add(Access, 116, 0, {number(7, 0), 0, 9999});
    add(IdCode, 121, 0, {}, modem ? SubNote(modem, 24) : "");
    add(Pause, 117, 0, {number(8, 1), 1, 99});
    add(Delay, 118, 0, {number(9, 1), 1, 99});

    // A child's position decides its group: 0 to 7 are Flags, then Flag8, Flag9, Flag10 and, last,
    // Number.
    for (std::uint32_t k = 0; k < 8; ++k) AddChild(Flags, modem ? children[k].Get() : nullptr, 124 + 256 * k);
    AddChild(Flag8, modem ? children[8].Get() : nullptr, 123);
    AddChild(Flag9, modem ? children[9].Get() : nullptr, 122);
    AddChild(Flag10, modem ? children[10].Get() : nullptr, 126);
    AddChild(Number, modem ? children[11].Get() : nullptr, 119);
    // Indexing waits until all records are in place, default ones included.
    for (ResourceGroup& g : groups_) g.Reindex();
    return S_OK;
  }

  HRESULT Resolve() override {
    if (!used_) return S_OK;
    const ResolveRules rules{.limited = false, .anyEventText = true};
    // These five groups are the ones AddChild fills, so their records refer to elements. The first
    // result other than S_OK stops the work.
    for (Group g : {Flags, Flag8, Flag9, Number, Flag10}) {
      for (std::size_t i = 0; i < groups_[g].records.size(); ++i) {
        if (HRESULT hr = ResolveRecord(groups_[g], i, rules); hr != S_OK) return hr;
      }
    }
    return S_OK;
  }

  bool FindElement(IBasic* element, ElementRef* where) override {
    // Default records have no element that could match.
    if (!used_) return false;
    for (Group g : {Flags, Flag8, Flag9, Number, Flag10}) {
      if (groups_[g].Find(element, where)) return true;
    }
    return false;
  }

 protected:
  void WriteSections(ImageLayout& out) override {
    // Sections go out in the order of Group. The seven settings groups use WriteRecords, the five
    // child groups Write.
    for (Group g : {Phone, Alarm, AlarmUsed, Access, IdCode, Pause, Delay}) groups_[g].WriteRecords(out);
    for (Group g : {Flags, Flag8, Flag9, Number, Flag10}) groups_[g].Write(out);
  }
  bool SentWhenEmpty() const override { return true; }

 private:
  // A child's record, or the default one without a modem.
  void AddChild(Group g, IBasic* child, std::uint32_t defaultId) {
    ResourceRecord r;
    // Number carries value, minimum and maximum; the other child groups hold a single 0 or 1.
    const bool range = g == Number;
    if (!child) {
      r.head.id = defaultId;
      r.values = range ? std::vector<std::int64_t>{0, 0, 9} : std::vector<std::int64_t>{0};
      groups_[g].records.push_back(std::move(r));
      return;
    }
    const ResourceValues values = ValuesOf(child);
    r.head.id = IdOf(child);
    // Takes bit 1 of the flags: 6 (binary 110) gives 1, 5 (binary 101) gives 0.
    r.head.attribute = (FlagsOf(child) >> 1) & 1;
    r.initial = values.initial;
    if (range) {
      // A value that cannot be read as a 32-bit integer counts as 0.
      r.values = {values.initial.ToI4().value_or(0), values.minimum.ToI4().value_or(0), values.maximum.ToI4().value_or(0)};
    } else {
      // Any non-zero number becomes 1, including the -1 that COM uses for true.
      r.values = {values.initial.ToI4().value_or(0) != 0 ? 1 : 0};
    }
    // Ties the record to its element, which FindElement later searches for.
    r.element = child;
    groups_[g].records.push_back(std::move(r));
  }

  bool used_ = false;
  ResourceGroup groups_[kGroups];
};

}  // namespace

std::unique_ptr<CImageTable> MakeModemTable(CImageBuilder& builder, IBasic* root) {
  return std::make_unique<CModemTable>(builder, root);
}

}  // namespace kvo::access::image
