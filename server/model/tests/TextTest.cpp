// The texts of the base layers: tree and formatted texts, tips, sub-notes,
// the properties string, placeholders, the search by name, field strings,
// and IBasic by dispatch identifier.

#include <gtest/gtest.h>

#include <climits>

#include "TestElements.h"
#include "kvo/com/Dispatch.h"
#include "kvo/server/FieldString.h"
#include "kvo/server/PropString.h"

using namespace kvo::com;
using namespace kvo::testkit;
using kvo::server::CFieldString;
using kvo::server::CPropString;
namespace elem = kvo::elem;

namespace {

std::string TreeText(IBasic* e, LONG mode = 0, LONG* overlay = nullptr, LONG* icon = nullptr) {
  LONG type = 0, flags = 0, i = 0, o = 0;
  Bstr text;
  IBasic *child = nullptr, *sibling = nullptr;
  EXPECT_EQ(e->GetTreeInfo(mode, &type, &flags, &i, &o, text.Out(), &child, &sibling), S_OK);
  if (overlay) *overlay = o;
  if (icon) *icon = i;
  return text.Ansi();
}

std::string Formatted(IBasic* e, LONG flags = 0) {
  Bstr text;
  e->GetFormattedText(flags, text.Out());
  return text.Ansi();
}

std::string Tip(IBasic* e) {
  Bstr text;
  e->GetTipText(0, text.Out());
  return text.Ansi();
}

TEST(FieldString, ReadsAndWritesFields) {
  struct Count {
    const char* text;
    int count;
  };
  for (auto [text, count] : {Count{"", 0}, {"||", 0}, {"|a|", 0}, {"|a|b|", 2}, {"|||", 2}})
    EXPECT_EQ(CFieldString(text).GetCount(), count) << text;

  struct Get {
    const char* text;
    int n;
    const char* field;
  };
  const Get gets[] = {
      {"abc", 0, "abc"}, {"abc", 5, "abc"}, {"|a|b|", 0, "a"}, {"|a|b|", 1, "b"},
      {"|a|b|", 2, ""},  {"|a|b|", -1, "|a|b|"}, {"|a|b", 1, ""}, {"x", 3, "x"},
      {"a|b|c", 0, "b"}, {"a|b|c", 1, ""},
      // Indexes read from files: near the largest int they are past every field.
      {"|a|b|", INT_MAX, ""}, {"|a|b|", INT_MAX - 1, ""}, {"|a|b|", INT_MIN, "|a|b|"},
  };
  for (const auto& g : gets) EXPECT_EQ(CFieldString(g.text).GetField(g.n), g.field) << g.text << " " << g.n;

  struct Set {
    const char* text;
    const char* value;
    int n;
    const char* result;
  };
  const Set sets[] = {
      {"", "x", 2, "|||x|"}, {"", "a/b|c", 0, "|abc|"}, {"abc", "x", 1, "abc||x|"},
      {"|a|b|", "Z", 1, "|a|Z|"}, {"|a|b|", "", 0, "||b|"}, {"|a|b|", "x", INT_MIN, "|a|b|"},
  };
  for (const auto& s : sets) {
    CFieldString f(s.text);
    f.SetField(s.value, s.n);
    EXPECT_EQ(f.GetText(), s.result) << s.text << " " << s.n;
  }
  EXPECT_EQ(CFieldString("|Off|On|").FindField("On"), 1);
  EXPECT_EQ(CFieldString("|Off|On|").FindField("on"), -1);
  EXPECT_EQ(CFieldString("-12abc").GetIntValue(), -12);
  EXPECT_EQ(CFieldString::ToInt("x1"), 0);
}

TEST(PropString, ItemsComeOffTheFront) {
  CPropString ps;
  ps.SetData("a;;12;-3;");
  EXPECT_EQ(ps.GetString(), "a");  // the separator is the last character
  EXPECT_EQ(ps.GetString(), "");
  EXPECT_EQ(ps.GetLong(), 12);
  EXPECT_EQ(ps.GetLong(), -3);
  EXPECT_EQ(ps.GetLong(), -1);  // nothing left
  EXPECT_EQ(ps.GetString(), "");
  CPropString none;
  EXPECT_EQ(none.GetLong(), 0);  // no separator to be found
}

TEST(Texts, TreeTextsOfTheThreeLayers) {
  auto folder = Make<Folder>("K\xF8kken");
  folder->put_DefaultText(Bstr::FromAnsi("Rum").Get());
  folder->SetFlag(elem::FlagPrependDefaultText);
  EXPECT_EQ(TreeText(folder.Get()), "Rum : K\xF8kken");
  folder->ResetFlag(elem::FlagPrependDefaultText);
  EXPECT_EQ(TreeText(folder.Get()), "K\xF8kken");

  // A value element shows its value with flag 13, also while editing.
  auto lys = Make<IntValue>("Lys", 10);
  lys->put_Value(Bstr(u"1").Get());
  lys->put_Icon(3);
  lys->SetIconOffset(2);
  EXPECT_EQ(TreeText(lys.Get()), "Lys");
  lys->SetFlag(elem::FlagShowValueAlways | elem::FlagBreakpoint);
  LONG overlay = 0, icon = 0;
  EXPECT_EQ(TreeText(lys.Get(), 0, &overlay, &icon), "Lys = 1");
  EXPECT_EQ(overlay, 0x100);
  EXPECT_EQ(icon, 3);
  lys->ResetFlag(elem::FlagShowValueAlways | elem::FlagBreakpoint);
  lys->SetFlag(elem::FlagLoggingOn);
  EXPECT_EQ(TreeText(lys.Get(), 8, &overlay, &icon), "Lys = 1");  // the run-time view
  EXPECT_EQ(overlay, 0x200);
  EXPECT_EQ(icon, 5);

  // A logic element's text is a template over its links.
  auto cond = Make<Logic>("%P er sand", 201);
  EXPECT_EQ(Formatted(cond.Get()), " er sand");
  cond->put_Link(lys.Get());
  EXPECT_EQ(Formatted(cond.Get()), "Lys er sand");
  cond->SetFlag(elem::FlagBreakpoint);
  EXPECT_EQ(TreeText(cond.Get(), 0, &overlay), "Lys er sand");
  EXPECT_EQ(overlay, 0x100);
  auto five = Make<IntValue>("Fem", 11);
  five->put_Value(Bstr(u"5").Get());
  auto act = Make<Logic>("%P := %S", 202);
  act->put_Link(lys.Get());
  act->put_Link2(five.Get());
  EXPECT_EQ(Formatted(act.Get()), "Lys := Fem");
  act->InsertChild(Make<Folder>("x").Get(), nullptr);  // with children: the value instead
  EXPECT_EQ(Formatted(act.Get()), "Lys := 5");
}

TEST(Texts, TipsAndSubNotes) {
  auto folder = Make<Folder>("F");
  folder->put_Note(Bstr(u"'hidden").Get());
  EXPECT_EQ(Tip(folder.Get()), "");
  folder->put_Note(Bstr(u"abc").Get());
  EXPECT_EQ(Tip(folder.Get()), "abc");
  Bstr sub;
  folder->GetSubNote(4, sub.Out());
  EXPECT_EQ(sub.Ansi(), "abc");  // an old plain note reads whole
  folder->PutSubNote(1, Bstr(u"x").Get());
  EXPECT_EQ(folder->Note(), "abc||x|");
  folder->GetSubNote(1, sub.Out());
  EXPECT_EQ(sub.Ansi(), "x");

  auto cond = Make<Logic>("c", 201);
  cond->put_Link(Make<Folder>("Lys").Get());
  cond->PutSubNote(0, Bstr(u"T\u00e6nd %P").Get());
  EXPECT_EQ(Tip(cond.Get()), "T\xE6nd ");  // the link went with its last reference
  auto lys = Make<Folder>("Lys");
  cond->put_Link(lys.Get());
  EXPECT_EQ(Tip(cond.Get()), "T\xE6nd Lys");
}

// A sub-note set on an element's note is what the field string makes of
// it, also where the element appends the next one itself.
TEST(Texts, SubNotesAsTheFieldStringSetsThem) {
  struct Case {
    const char* note;
    LONG index;
    const char* sub;
  } const cases[] = {
      {"|a|", 1, "b"},          {"|a|b|", 2, "c/d|e"},  {"|a|b|", 1, "x"},   {"|a|b", 1, "x"},
      {"|a|", 3, "x"},          {"a", 1, "x"},           {"|a||", 1, "x"},    {"||", 1, ""},
      {"|a|b|c|d|e|f|", 6, "g"}, {"|", 0, "x"},          {"|a|", 0, "y"},
  };
  for (const auto& c : cases) {
    auto folder = Make<Folder>("F");
    folder->put_Note(Bstr::FromAnsi(c.note).Get());
    folder->PutSubNote(c.index, Bstr::FromAnsi(c.sub).Get());
    CFieldString expected(c.note);
    expected.SetField(c.sub, c.index);
    EXPECT_EQ(folder->Note(), expected.GetText()) << c.note << " " << c.index << " " << c.sub;
  }
}

TEST(Texts, PropertiesRoundTrip) {
  auto e = Make<Folder>("Lys", 10);
  e->put_Icon(3);
  e->put_flags(1);
  Bstr props;
  ASSERT_EQ(e->get_Properties(props.Out()), S_OK);
  EXPECT_EQ(props.Ansi(), "Lys\xA4\xA4\xA4\xA4\xA4" "10\xA4" "0\xA4" "3\xA4" "1\xA4");

  auto full = Make<Folder>("a|b");
  full->put_Note(Bstr(u"|n1|n2|").Get());
  full->put_DefaultText(Bstr(u"d").Get());
  full->put_IniString(Bstr(u"|Off|On|").Get());
  full->put_Value(Bstr(u"v").Get());
  full->SetMainType(4);
  full->put_flags(static_cast<LONG>(0x80000001u));
  full->get_Properties(props.Out());
  auto copy = Make<Folder>();
  ASSERT_EQ(copy->put_Properties(props.Get()), S_OK);
  Bstr again;
  copy->get_Properties(again.Out());
  EXPECT_EQ(again.Ansi(), props.Ansi());
  EXPECT_EQ(copy->Text(), "a|b");
  EXPECT_EQ(copy->Flags(), 0x80000001u);
  // A separator or the escape byte typed into a text keeps every item in
  // its place.
  auto typed = Make<Folder>("Pris \xA4 5");
  typed->put_Note(Bstr::FromAnsi("\xA4|\x1B+|\x1B").Get());
  typed->put_IniString(Bstr::FromAnsi("\xA4\xA4").Get());
  typed->put_Value(Bstr::FromAnsi("\x1B\x1B").Get());
  typed->SetType(10);
  typed->put_flags(4);
  typed->get_Properties(props.Out());
  auto restored = Make<Folder>();
  ASSERT_EQ(restored->put_Properties(props.Get()), S_OK);
  EXPECT_EQ(restored->Text(), "Pris \xA4 5");
  EXPECT_EQ(restored->Note(), "\xA4|\x1B+|\x1B");
  EXPECT_EQ(restored->IniString(), "\xA4\xA4");
  EXPECT_EQ(restored->Value(), "\x1B\x1B");
  EXPECT_EQ(restored->Type(), 10);
  EXPECT_EQ(restored->Flags(), 4u);
  // Missing items: empty texts and -1 numbers.
  copy->put_Properties(Bstr::FromAnsi("only\xA4").Get());
  EXPECT_EQ(copy->Text(), "only");
  EXPECT_EQ(copy->Note(), "");
  EXPECT_EQ(copy->DefaultText(), "");
  EXPECT_EQ(copy->Type(), -1);
}

TEST(Texts, ComIdAndDefaultTextKeepEveryValue) {
  auto e = Make<Folder>("Lys");
  Bstr text;
  ASSERT_EQ(e->get_COM_ID(text.Out()), S_OK);
  EXPECT_EQ(text.Ansi(), "?");
  EXPECT_EQ(e->DefaultText(), "");
  // Each value read back as set, the empty text and the first value too.
  for (const char* value : {"", "COM3", "?", "", "Lang tekst over seksten tegn"}) {
    ASSERT_EQ(e->put_COM_ID(Bstr::FromAnsi(value).Get()), S_OK);
    e->get_COM_ID(text.Out());
    EXPECT_EQ(text.Ansi(), value);
    e->SetDefaultText(value);
    EXPECT_EQ(e->DefaultText(), value);
  }
  // Setting one leaves the other as it was.
  auto f = Make<Folder>();
  f->SetDefaultText("Rum");
  f->get_COM_ID(text.Out());
  EXPECT_EQ(text.Ansi(), "?");
  f->put_COM_ID(Bstr(u"X").Get());
  EXPECT_EQ(f->DefaultText(), "Rum");
}

TEST(Texts, PlaceholdersAndNoteFields) {
  auto parent = Make<Folder>("Stue");
  auto e = Make<Folder>("e");
  parent->InsertChild(e.Get(), nullptr);
  e->InsertChild(Make<Folder>("Lampe").Get(), nullptr);
  EXPECT_EQ(e->ExpandPlaceholders("%PT/%CT/%LPT/%L2PT", 0), "Stue/Lampe/%LPT/%L2PT");
  auto target = Make<Folder>("T");
  parent->InsertChild(target.Get(), nullptr);
  e->put_Link(target.Get());
  EXPECT_EQ(e->ExpandPlaceholders("%LPT %LCT", 0), "Stue %LCT");

  // Sub-notes follow the field rules: "|a|b|c|" holds a, b and c, so %1 is
  // b and the eleventh field does not exist. Without the outer separators
  // the first field is lost in front of the first "|", b becomes field 0
  // and field 1 is empty (no "|" follows c).
  struct Case {
    const char* note;
    const char* text;
    const char* expanded;
  };
  const Case cases[] = {
      {"|a|b|c|", "%1 og %10", "b og "},
      {"a|b|c", "%1 og %10", " og "},
      {"a|b|c", "%0 og %10", "b og "},
      {"|x|y|", "\n%0\n%1\n", "x\ny"},
      {"abc", "%3: %0", "abc: abc"},  // an old plain note is every sub-note
      {"", "%0%1", "%1"},             // an empty note removes only %0
  };
  for (const auto& c : cases) {
    e->put_Note(Bstr::FromAnsi(c.note).Get());
    EXPECT_EQ(e->ExpandNoteFields(c.text), c.expanded) << c.note << " " << c.text;
  }
}

TEST(Texts, SearchTextHandsOutTheLastMatchOnly) {
  // root: A (x), B (x) ; the match in B's subtree is found last.
  auto root = Make<Folder>("root");
  auto a = Make<Folder>("A"), b = Make<Folder>("B");
  auto xa = Make<Folder>("x"), xb = Make<Folder>("x");
  root->InsertChild(a.Get(), nullptr);
  root->InsertChild(b.Get(), nullptr);
  a->InsertChild(xa.Get(), nullptr);
  b->InsertChild(xb.Get(), nullptr);
  ComPtr<IBasic> found;
  ASSERT_EQ(a->SearchText(Bstr(u"x").Get(), found.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(found.Get(), xb.Get());
  found.Reset();
  ULONG refs = 0;
  xa->GetRefCount(&refs);
  EXPECT_EQ(refs, 2u);  // the tree and this test: the earlier match was not kept
  xb->GetRefCount(&refs);
  EXPECT_EQ(refs, 2u);
  // No match leaves the caller's value; names compare with case.
  IBasic* untouched = root.Get();
  root->SearchText(Bstr(u"X").Get(), &untouched);
  EXPECT_EQ(untouched, root.Get());
  // A match stops the search below it and after it in its chain.
  a->put_Text(Bstr(u"x").Get());
  a->SearchText(Bstr(u"x").Get(), found.ReleaseAndGetAddressOf());
  EXPECT_EQ(found.Get(), a.Get());
}

TEST(Dispatch, IBasicAnswersByDispatchIdentifier) {
  namespace id = kvo::basic_dispid;
  auto e = Make<Folder>("Lys", 10);
  e->InsertChild(Make<Folder>("c").Get(), nullptr);
  IDispatch* d = e->Self();
  Variant v;
  ASSERT_EQ(GetProperty(d, id::Text, &v), S_OK);
  EXPECT_EQ(BstrToAnsi(v.bstrVal), "Lys");
  ASSERT_EQ(PutProperty(d, id::Text, Variant(u"Stik")), S_OK);
  EXPECT_EQ(e->Text(), "Stik");
  ASSERT_EQ(PutProperty(d, id::Flags, Variant(static_cast<std::int32_t>(0x200))), S_OK);
  EXPECT_EQ(e->Flags(), 0x200u);
  ASSERT_EQ(CallMethod(d, id::GetChildCount, {}, &v), S_OK);
  EXPECT_EQ(v.ToI4(), 1);
  ASSERT_EQ(GetProperty(d, id::Child, &v), S_OK);
  ASSERT_EQ(v.vt, VT_DISPATCH);
  EXPECT_EQ(TextOf(QueryAs<IBasic>(v.pdispVal).Get()), "c");
  ASSERT_EQ(CallMethod(d, id::GetFormattedText, {Variant(static_cast<std::int32_t>(0))}, &v), S_OK);
  EXPECT_EQ(BstrToAnsi(v.bstrVal), "Stik");
  EXPECT_EQ(CallMethod(d, 0x12345, {}, &v), DISP_E_MEMBERNOTFOUND);
  DISPID found = 0;
  char16_t name[] = u"getchildcount";
  char16_t* names[] = {name};
  EXPECT_EQ(d->GetIDsOfNames(IID_NULL, names, 1, 0, &found), S_OK);
  EXPECT_EQ(found, id::GetChildCount);
}

}  // namespace
