// XML descriptors and tag tables: the tag vocabulary, rows found by type
// and by tag, declarations made once, attribute lists applied through the
// setters, literal defaults and number texts.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

#include "TestElements.h"
#include "kvo/interfaces/ServerClasses.h"
#include "kvo/server/TagTable.h"
#include "kvo/server/XmlDescriptor.h"
#include "kvo/server/XmlDocumentSink.h"
#include "kvo/sys/Text.h"

using namespace kvo::com;
using namespace kvo::server;
using kvo::testkit::Folder;
using kvo::testkit::Make;

namespace {

// An attribute list as the reader hands it over.
class FakeAttributes : public ComObject<IXmlAttributes> {
 public:
  std::vector<std::pair<std::u16string, std::u16string>> items;
  bool failLength = false;
  int failIndex = -1;

  HRESULT GetLength(int* length) override {
    if (failLength) return E_FAIL;
    *length = static_cast<int>(items.size());
    return S_OK;
  }
  HRESULT GetLocalName(int i, const OLECHAR** name, int* length) override {
    if (i == failIndex) return E_FAIL;
    *name = items[static_cast<std::size_t>(i)].first.c_str();
    *length = static_cast<int>(items[static_cast<std::size_t>(i)].first.size());
    return S_OK;
  }
  HRESULT GetValue(int i, const OLECHAR** value, int* length) override {
    *value = items[static_cast<std::size_t>(i)].second.c_str();
    *length = static_cast<int>(items[static_cast<std::size_t>(i)].second.size());
    return S_OK;
  }
};

// The project reader's list: names and values as the parser hands them
// (UTF-8), the values also straight into Windows-1252.
class ParserAttributes : public ComObject<IXmlAttributes, IXmlAttributesAnsi> {
 public:
  std::vector<std::pair<std::string, std::string>> items;

  HRESULT GetLength(int* length) override {
    *length = static_cast<int>(items.size());
    return S_OK;
  }
  HRESULT GetLocalName(int, const OLECHAR**, int*) override { return E_NOTIMPL; }
  HRESULT GetValue(int, const OLECHAR**, int*) override { return E_NOTIMPL; }
  const char* const* Pairs() override {
    pairs_.clear();
    for (const auto& [name, value] : items) {
      pairs_.push_back(name.c_str());
      pairs_.push_back(value.c_str());
    }
    pairs_.push_back(nullptr);
    return pairs_.data();
  }
  std::uint64_t NameSerial() override { return 0; }

 private:
  std::vector<const char*> pairs_;
};

bool RefuseNo(CBasic&, const CXmlElementDesc&, const CXmlAttrDesc& a) { return a.parsedText != "nej"; }
std::string_view NoText(CBasic&, bool& present, LONG, std::string&) {
  present = false;
  return {};
}

// The base attributes in the order a resource declares them, with the
// main type as a decimal "method" and a check that a setter may refuse.
void DeclareFull(TagRow& row) {
  CXmlElementDesc& d = row.descriptor;
  xmlattr::Common(d);
  xmlattr::Link1(d);
  xmlattr::Link2(d);
  xmlattr::IniString(d);
  xmlattr::Value(d, "inivalue");
  xmlattr::MainTypeNumber(d, "method", XmlValueKind::Decimal);
  d.DeclareText("check", &NoText, &RefuseNo);
}

constexpr TagRowDef kFullRows[] = {{10, "resource_flag"}, {17, "resource_input"}};

ElementTagTable& FullTable() {
  static ElementTagTable table(kFullRows, &DeclareFull);
  return table;
}

ComPtr<Folder> Tagged(ElementTagTable& table, LONG type, const char* text = "") {
  auto e = Make<Folder>(text, type);
  e->SetTagTable(table);
  return e;
}

}  // namespace

TEST(XmlIdSet, HoldsExactlyTheIdentifiersItWasGiven) {
  const std::vector<std::vector<LONG>> sets = {
      {},
      {0x132},
      {-2147483647 - 1, -1, 0, 1, 0x7FFFFFFF},  // the extremes, and the value a free slot holds
      {0x10a, 0x20a, 0x30a, 0x10a},              // one given twice
  };
  std::vector<LONG> many;
  for (LONG k = 1; k <= 5000; ++k) many.push_back((k << 8) | 0x32);
  for (const auto& ids : sets) {
    XmlIdSet set;
    set.Assign(ids);
    for (LONG id : ids) EXPECT_TRUE(set.Holds(id)) << id;
    for (LONG other : {2, 0x132 + 1, -2, 0x7FFFFFFE, 0x40a}) {
      if (std::find(ids.begin(), ids.end(), other) == ids.end()) { EXPECT_FALSE(set.Holds(other)) << other; }
    }
  }
  XmlIdSet set;
  set.Assign(many);
  for (LONG id : many) ASSERT_TRUE(set.Holds(id)) << id;
  for (LONG k = 0; k <= 5001; ++k) EXPECT_FALSE(set.Holds((k << 8) | 0x33)) << k;
  EXPECT_FALSE(set.Holds(-2147483647 - 1));
  set.Assign({});
  EXPECT_FALSE(set.Holds(many.front()));
}

TEST(XmlNumbers, DecimalAndHexadecimalTexts) {
  struct Format {
    LONG value;
    XmlValueKind kind;
    const char* text;
  };
  const Format formats[] = {
      {0, XmlValueKind::Decimal, "0"},       {-5, XmlValueKind::Decimal, "-5"},
      {31, XmlValueKind::Hex, "_0x1f"},      {-1, XmlValueKind::Hex, "_0xffffffff"},
      {0x10A, XmlValueKind::Hex, "_0x10a"},  {0, XmlValueKind::Hex, "_0x0"},
      {-2147483647 - 1, XmlValueKind::Decimal, "-2147483648"}, {0x7FFFFFFF, XmlValueKind::Hex, "_0x7fffffff"},
  };
  for (const auto& f : formats) EXPECT_EQ(FormatXmlNumber(f.value, f.kind), f.text) << f.value;

  struct Parse {
    const char* text;
    XmlValueKind kind;
    std::optional<LONG> value;
  };
  const Parse parses[] = {
      {"_0x1f", XmlValueKind::Hex, 31},
      {"_0x1F", XmlValueKind::Hex, 31},
      {"_0xffffffff", XmlValueKind::Hex, -1},
      {"_0x80000000", XmlValueKind::Hex, static_cast<LONG>(0x80000000u)},
      {"xyz7", XmlValueKind::Hex, 7},  // the prefix is skipped, not read
      {"_0x", XmlValueKind::Hex, std::nullopt},
      {"_0", XmlValueKind::Hex, std::nullopt},
      {"_0xg1", XmlValueKind::Hex, std::nullopt},
      {"_0x1f ", XmlValueKind::Hex, std::nullopt},
      {"_0x123456789", XmlValueKind::Hex, std::nullopt},
      {"42", XmlValueKind::Decimal, 42},
      {"2147483647", XmlValueKind::Decimal, 2147483647},
      {"2147483648", XmlValueKind::Decimal, std::nullopt},
      {"-5", XmlValueKind::Decimal, std::nullopt},  // written, but not read back
      {" 5", XmlValueKind::Decimal, std::nullopt},
      {"", XmlValueKind::Decimal, std::nullopt},
  };
  for (const auto& p : parses) EXPECT_EQ(ParseXmlNumber(p.text, p.kind), p.value) << p.text;
}

TEST(TagTables, TheReaderFindsEveryTagInTheClassItCreates) {
  std::set<std::string> seen;
  for (const auto& row : TagClassTable()) {
    EXPECT_TRUE(seen.insert(row.tag).second) << row.tag << " twice";
    bool inClass = false;
    for (const auto& def : ClassTagRows(row.clsid)) inClass |= std::string(def.tag) == row.tag;
    EXPECT_TRUE(inClass) << row.tag << " is not a row of the class it creates";
  }
  EXPECT_EQ(seen.size(), 56u);
  // Every row of every class is a tag the reader knows, except the
  // project's header children, which are no elements.
  const std::set<std::string> header = {"modified", "customer_info", "electrician_info"};
  for (const auto& row : TagClassTable()) {
    for (const auto& def : ClassTagRows(row.clsid)) {
      EXPECT_TRUE(seen.count(def.tag) || header.count(def.tag)) << def.tag;
    }
  }
  ASSERT_NE(ClassOfTag("functionblock"), nullptr);
  EXPECT_EQ(*ClassOfTag("functionblock"), CLSID_FB);  // not the folder that also writes it
  EXPECT_EQ(*ClassOfTag("case_expression"), CLSID_Condition);
  EXPECT_EQ(ClassOfTag("Action"), nullptr);
  EXPECT_EQ(ClassOfTag("modified"), nullptr);
  EXPECT_EQ(ClassOfTag("resource_flag_v2"), nullptr);
}

TEST(TagTables, RowsAreFoundByTypeAndByTag) {
  static ElementTagTable simple(ClassTagRows(CLSID_Simple), nullptr);
  static ElementTagTable sysEvent(ClassTagRows(CLSID_SysEvent), nullptr);
  static ElementTagTable actions(ClassTagRows(CLSID_Actions), nullptr);
  struct Case {
    ElementTagTable* table;
    LONG type;
    const char* tag;  // null: no row
  };
  const Case cases[] = {
      {&simple, 40, "functionblock"},    {&simple, 106, "case"},           {&simple, 99, nullptr},
      {&sysEvent, 200, "event_modeselect"}, {&sysEvent, 201, nullptr},
      {&actions, 102, "actions"},        {&actions, 203, "actions"},       {&actions, 0, "actions"},
  };
  for (const auto& c : cases) {
    auto e = Tagged(*c.table, c.type);
    std::size_t row = 99;
    if (!c.tag) {
      EXPECT_FALSE(e->FindTagRowByType(&row)) << c.type;
      continue;
    }
    ASSERT_TRUE(e->FindTagRowByType(&row)) << c.type;
    EXPECT_EQ(e->TagTable()[row].tag, c.tag);
    EXPECT_EQ(e->TagTable()[row].descriptor.Tag(), c.tag);
  }
  auto e = Tagged(sysEvent, 200);
  std::size_t row = 99;
  ASSERT_TRUE(e->FindTagRowByTag("event_power", &row));
  EXPECT_EQ(row, 1u);
  EXPECT_FALSE(e->FindTagRowByTag("Event_power", &row));
  EXPECT_FALSE(Make<Folder>("none", 10)->FindTagRowByType(&row));  // no table at all
}

TEST(TagTables, EachRowIsDeclaredOnceForAllElementsOfTheClass) {
  static std::atomic<int> declarations{0};
  static ElementTagTable table(ClassTagRows(CLSID_Application), [](TagRow& row) {
    ++declarations;
    xmlattr::Common(row.descriptor);
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 25; ++i) Tagged(table, 30 + i % 4);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(declarations.load(), 4);
  for (const auto& row : table.Rows()) {
    EXPECT_TRUE(row.built);
    std::vector<std::string> names;
    for (const auto& a : row.descriptor.Attributes()) names.push_back(a.name);
    EXPECT_EQ(names, (std::vector<std::string>{"id", "name", "flags", "icon", "note", "helpid"}));
  }
}

TEST(XmlAttributes, ReadThroughTheDescriptorsSetters) {
  auto e = Tagged(FullTable(), 0);
  auto attrs = MakeObject<FakeAttributes>();
  attrs->items = {
      {u"id", u"_0x1f2"},        {u"name", u"K\u00f8kken"}, {u"flags", u"_0xffffffff"}, {u"icon", u"_0x3"},
      {u"helpid", u"_0x"},       {u"note", u"n/1"},         {u"link1", u"_0x10a"},      {u"zzz", u"ignored"},
      {u"inistring", u"|a|b|"},  {u"inivalue", u"7"},       {u"method", u"12"},
  };
  ASSERT_EQ(e->LoadXml(u"resource_input", attrs.Get()), S_OK);
  EXPECT_EQ(e->Type(), 17);
  EXPECT_EQ(e->Id(), 0x1f2);
  EXPECT_EQ(e->Text(), "K\xF8kken");
  EXPECT_EQ(e->Flags(), 0xFFFFFFFFu);
  EXPECT_EQ(e->Icon(), 3);
  LONG help = -1;
  e->get_HelpID(&help);
  EXPECT_EQ(help, 0);  // three characters do not parse: the default
  EXPECT_EQ(e->Note(), "|n1|");  // a sub-note is cleaned of "/"
  EXPECT_EQ(e->PendingLink1Id(), 0x10a);
  EXPECT_EQ(e->PendingLink2Id(), -1);
  EXPECT_EQ(e->IniString(), "|a|b|");
  EXPECT_EQ(e->Value(), "7");
  EXPECT_EQ(e->MainType(), 12);

  // A refused value fails the element; the other setters still ran.
  attrs->items = {{u"name", u"Stue"}, {u"check", u"nej"}};
  EXPECT_EQ(e->LoadXml(u"resource_flag", attrs.Get()), E_FAIL);
  EXPECT_EQ(e->Text(), "Stue");
  EXPECT_EQ(e->Type(), 10);
  // An attribute that cannot be fetched fails too, after the others.
  attrs->items = {{u"name", u"Gang"}, {u"icon", u"_0x0009"}};
  attrs->failIndex = 0;
  EXPECT_EQ(e->LoadXml(u"resource_flag", attrs.Get()), E_FAIL);
  EXPECT_EQ(e->Icon(), 9);
  // A list without a length: no setter runs.
  attrs->failLength = true;
  EXPECT_EQ(e->LoadXml(u"resource_flag", attrs.Get()), E_FAIL);
  EXPECT_EQ(e->Icon(), 9);
  attrs->failLength = false;
  EXPECT_EQ(e->LoadXml(u"resource_output", attrs.Get()), E_FAIL);  // no such row
}

TEST(XmlAttributes, EachElementOfATagStartsFromTheDefaults) {
  struct Read {
    LONG id;
    std::string text;
    LONG icon, mainType, link1, link2;
    std::string iniString;
    bool operator==(const Read&) const = default;
  };
  auto read = [](const ComPtr<Folder>& e) {
    return Read{e->Id(), e->Text(), e->Icon(), e->MainType(), e->PendingLink1Id(), e->PendingLink2Id(), e->IniString()};
  };
  static ElementTagTable table(kFullRows, &DeclareFull);
  auto attrs = MakeObject<ParserAttributes>();
  // Named in an order of their own, as a list with declared defaults
  // appended comes: later names are found before earlier ones.
  attrs->items = {{"method", "12"}, {"link2", "_0x20"}, {"name", "K\xC3\xB8kken"}, {"id", "_0x1f2"},
                  {"icon", "_0x3"}, {"zzz", "ignored"}, {"inistring", "|a|b|"}};
  auto first = Tagged(table, 0);
  ASSERT_EQ(first->LoadXml(u"resource_flag", attrs.Get()), S_OK);
  EXPECT_TRUE(read(first) == (Read{0x1f2, "K\xF8kken", 3, 12, -1, 0x20, "|a|b|"}));

  // The next element of the tag names less; nothing of the first is left,
  // and a number that does not parse takes the default too.
  attrs->items = {{"id", "_0x1f3"}, {"method", "x"}, {"icon", "_0xzz"}};
  auto second = Tagged(table, 0);
  ASSERT_EQ(second->LoadXml(u"resource_flag", attrs.Get()), S_OK);
  EXPECT_TRUE(read(second) == (Read{0x1f3, "", 0, 0, -1, -1, ""}));

  // A name is matched whole, never by its start or as the start of a
  // longer one; a number is read in Windows-1252, where "é" is one of the
  // three characters the prefix skips; a character beyond ASCII is
  // converted wherever it stands in a longer text.
  attrs->items = {{"icons", "_0x7"},
                  {"ico", "_0x8"},
                  {"id", "\xC3\xA9_x1f4"},
                  {"method", "1\xC2\xB2"},
                  {"name", "Gang ved k\xC3\xB8kkenet"},
                  {"inistring", "|slukket|t\xC3\xA6|"}};
  auto third = Tagged(table, 0);
  ASSERT_EQ(third->LoadXml(u"resource_flag", attrs.Get()), S_OK);
  EXPECT_TRUE(read(third) == (Read{0x1f4, "Gang ved k\xF8kkenet", 0, 0, -1, -1, "|slukket|t\xE6|"}));
  attrs->items = {{"id", "\xC3\xA9_x00001f6"}, {"name", "ab\xC3\xA6"}};
  auto fourth = Tagged(table, 0);
  ASSERT_EQ(fourth->LoadXml(u"resource_flag", attrs.Get()), S_OK);
  EXPECT_TRUE(read(fourth) == (Read{0x1f6, "ab\xE6", 0, 0, -1, -1, ""}));
}

TEST(XmlAttributes, LiteralDefaultsComeFromTheFirstElementDescribedInEachDocument) {
  static ElementTagTable table(kFullRows, &DeclareFull);
  CXmlElementDesc::StartDeclarationRound();
  auto first = Tagged(table, 10, "Lys");
  first->put_Note(Bstr(u"%P t\u00e6ndt").Get());
  first->SetMainType(9);
  EXPECT_TRUE(first->DescribeTag());
  auto second = Tagged(table, 10, "Anden");
  second->SetMainType(3);
  EXPECT_TRUE(second->DescribeTag());  // the defaults stay the first one's
  CXmlElementDesc& d = table.Rows()[0].descriptor;
  EXPECT_EQ(d.Find("name")->literalText, "Lys");
  EXPECT_EQ(d.Find("note")->literalText, "");  // a template is no default
  EXPECT_EQ(d.Find("method")->literalNumber, 9);
  EXPECT_EQ(d.Find("id")->literalNumber, 0);  // required: no literal default
  EXPECT_EQ(table.Rows()[1].descriptor.Find("name")->literalText, "");  // another row
  EXPECT_FALSE(Tagged(table, 11)->DescribeTag());

  // The next document takes them from its own first element.
  CXmlElementDesc::StartDeclarationRound();
  EXPECT_TRUE(second->DescribeTag());
  EXPECT_EQ(d.Find("name")->literalText, "Anden");
  EXPECT_EQ(d.Find("method")->literalNumber, 3);

  // An omitted attribute, or a negative decimal, reads as the class's own
  // default, whatever documents were written before.
  auto read = Tagged(table, 0, "x");
  auto attrs = MakeObject<FakeAttributes>();
  attrs->items = {{u"method", u"-4"}};
  ASSERT_EQ(read->LoadXml(u"resource_flag", attrs.Get()), S_OK);
  EXPECT_EQ(read->Text(), "");
  EXPECT_EQ(read->MainType(), 0);
}

TEST(XmlAttributes, DeclaredMarksAreResetOverTheSubtree) {
  static ElementTagTable table(kFullRows, &DeclareFull);
  auto parent = Tagged(table, 10);
  auto child = Tagged(table, 17);
  parent->InsertChild(child->Self(), nullptr);
  for (auto& row : table.Rows()) row.descriptor.SetDeclared(true);
  EXPECT_EQ(parent->ResetDeclared(), S_OK);
  EXPECT_FALSE(table.Rows()[0].descriptor.Declared());
  EXPECT_FALSE(table.Rows()[1].descriptor.Declared());
  EXPECT_EQ(Tagged(table, 99)->ResetDeclared(), E_FAIL);
}
