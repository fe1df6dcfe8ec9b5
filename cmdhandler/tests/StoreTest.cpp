// The stores of the command handler as commands use them: undo and redo
// lines, pointers and their references, reads past the end.

#include <gtest/gtest.h>

#include <cstdint>

#include "kvo/cmdhandler/CmdHandler.h"
#include "kvo/com/Bstr.h"
#include "kvo/fakes/FakeDocument.h"

using namespace kvo::com;
using kvo::cmdhandler::CCmdHandler;

namespace {

// An object whose references a test can count.
struct IProbe : IUnknown {
  // The identifier only has to differ from those of the other interfaces in the process.
  static constexpr IID iid = MakeGuid("{0C5D1E2F-3A4B-4C5D-8E6F-7A8B9C0D1E2F}");
  using Base = IUnknown;

 protected:
  // Protected and not virtual, so code holding an IProbe pointer cannot delete it; the object goes
  // away through Release.
  ~IProbe() = default;
};
class Probe : public ComObject<IProbe> {};

// Release returns the count left after its own decrement, so the added reference cancels out and
// the result is the count before the call. The object must be alive and not null. A fresh probe
// held only by the fixture gives 1.
ULONG Refs(IUnknown* p) {
  p->AddRef();
  return p->Release();
}

class Store : public ::testing::Test {
 protected:
  // The fixture's members are built before SetUp runs, so the handler already exists when this
  // reset happens.
  void SetUp() override { kvo::cmdhandler::ResetInitialisedForTesting(); }

  ComPtr<CCmdHandler> handler = MakeObject<CCmdHandler>();
  // Borrowed from handler without a reference, so it is valid only as long as handler holds the
  // object.
  ICmdStore* store = handler.Get();
  ComPtr<Probe> probe = MakeObject<Probe>();

  void Text(LONG n, const std::string& text) { store->StoreString(n, Bstr::FromAnsi(text).Get()); }
  // Each load takes the next line of store n, so loads have to follow the order of the stores.
  std::string LoadText(LONG n) {
    Bstr text;
    EXPECT_EQ(store->LoadString(n, text.Out()), S_OK);
    return text.Ansi();
  }
};

TEST_F(Store, KeepsNumbersTextsAndPointersInOrder) {
  for (LONG n : {2, 4}) {
    store->StorePtr(n, probe->GetUnknown());
    store->StoreLong(n, -150);
    // The hex escape ends at "s", which is no hex digit; a letter from a to f there would become
    // part of it.
    Text(n, "Fl\xE6sk");
    EXPECT_EQ(handler->Lines(n),
              (std::vector<std::string>{"$PTR" + std::to_string(reinterpret_cast<std::uintptr_t>(probe->GetUnknown())),
                                        "-150", "Fl\xE6sk"}));
    IUnknown* object = nullptr;
    ASSERT_EQ(store->LoadPtr(n, &object), S_OK);
    EXPECT_EQ(object, probe->GetUnknown());
    object->Release();  // the record's reference came with it
    LONG value = 0;
    EXPECT_EQ(store->LoadLong(n, &value), S_OK);
    EXPECT_EQ(value, -150);
    EXPECT_EQ(LoadText(n), "Fl\xE6sk");
  }
  // Each StorePtr added one reference and each Release above gave it back, so only the fixture's
  // remains.
  EXPECT_EQ(Refs(probe->GetUnknown()), 1u);
}

TEST_F(Store, ReadsNumbersUpToTheFirstOtherCharacter) {
  const struct {
    const char* line;
    LONG value;
  } cases[] = {{"150 comment", 150}, {"-12x", -12}, {"+7", 7}, {"42\t[x]", 42}, {"abc", 0}, {"", 0}};
  // All six lines go in before the first is read; the second loop meets them in the same order
  // because each load moves on by one line.
  for (const auto& c : cases) Text(2, c.line);
  for (const auto& c : cases) {
    // Starting at -1 tells a written 0 from an untouched value, which matters for "abc" and the
    // empty line.
    LONG value = -1;
    EXPECT_EQ(store->LoadLong(2, &value), S_OK) << c.line;
    EXPECT_EQ(value, c.value) << c.line;
  }
}

TEST_F(Store, TextThatLooksLikeAPointerStaysText) {
  const std::string fake = "$PTR" + std::to_string(reinterpret_cast<std::uintptr_t>(probe->GetUnknown()));
  // The line reads exactly like a pointer record, but it came in through StoreString, and LoadPtr
  // must tell the two apart.
  Text(2, fake);
  // Not null beforehand, so the check below proves that a failed LoadPtr clears the output.
  IUnknown* object = probe->GetUnknown();
  EXPECT_EQ(store->LoadPtr(2, &object), E_FAIL);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(handler->Clear(), S_OK);  // nothing is released for the text
  EXPECT_EQ(Refs(probe->GetUnknown()), 1u);
}

TEST_F(Store, RecordsHoldOneReferenceUntilTakenOrCleared) {
  store->StorePtr(2, probe->GetUnknown());
  store->StorePtr(4, probe->GetUnknown());
  store->StorePtr(4, probe->GetUnknown());
  // One reference from the fixture and three from the records.
  EXPECT_EQ(Refs(probe->GetUnknown()), 4u);

  IUnknown* taken = nullptr;
  store->LoadPtr(4, &taken);  // the caller now owns that reference
  // Loading moves the record's reference to the caller, so the total stays at 4: fixture, taken
  // and two records.
  EXPECT_EQ(Refs(probe->GetUnknown()), 4u);
  handler->Clear();
  // Clear gives back the two references still in records, 4 - 2 = 2, and leaves the one already
  // taken alone.
  EXPECT_EQ(Refs(probe->GetUnknown()), 2u);
  taken->Release();
  EXPECT_TRUE(handler->Lines(2).empty());
  EXPECT_TRUE(handler->Lines(4).empty());

  // Stores the handler does not keep take no reference.
  store->StorePtr(3, probe->GetUnknown());
  EXPECT_EQ(Refs(probe->GetUnknown()), 1u);
}

TEST_F(Store, DestructionReleasesWhatTheRecordsHold) {
  store->StorePtr(2, probe->GetUnknown());
  store->StorePtr(4, probe->GetUnknown());
  // Dropped first, since it would dangle once the handler is gone.
  store = nullptr;
  handler.Reset();
  EXPECT_EQ(Refs(probe->GetUnknown()), 1u);
}

TEST_F(Store, ReadingPastTheEndFailsAndMovesOn) {
  store->StoreLong(2, 5);
  LONG value = 0;
  EXPECT_EQ(store->LoadLong(2, &value), S_OK);
  value = 99;
  EXPECT_EQ(store->LoadLong(2, &value), E_INVALIDARG);
  // A failed LoadLong leaves the output as it was, while LoadPtr below sets it to null. Commands
  // rely on this to keep their defaults.
  EXPECT_EQ(value, 99);
  Bstr text;
  EXPECT_EQ(store->LoadString(4, text.Out()), E_INVALIDARG);
  EXPECT_TRUE(text.IsNull());
  IUnknown* object = probe->GetUnknown();
  EXPECT_EQ(store->LoadPtr(1, &object), E_INVALIDARG);
  EXPECT_EQ(object, nullptr);
  // The index moved past the end: a line appended now is not read next.
  store->StoreLong(2, 6);
  // The good read moved the index from 0 to 1 and the failed one to 2. The 6 lands at index 1, so
  // this read looks behind it and fails.
  EXPECT_EQ(store->LoadLong(2, &value), E_INVALIDARG);
  EXPECT_EQ(handler->Lines(2), (std::vector<std::string>{"5", "6"}));
}

TEST_F(Store, OtherStoreNumbersAreIgnored) {
  auto doc = MakeObject<kvo::fakes::FakeDocument>();
  // StorePtr marks the document modified for any store number; the
  // document is the one given to Init.
  ASSERT_EQ(handler->Init(static_cast<IDomaroDoc*>(doc.Get()), 0x6000), S_OK);
  for (LONG n : {0, 1, 3, 5}) {
    // Store 1 is the list commands read their settings from; here it takes part only in the
    // StorePtr call.
    if (n != 1) {
      EXPECT_EQ(store->StoreLong(n, 1), S_OK);
      EXPECT_EQ(store->StoreString(n, Bstr::FromAnsi("x").Get()), S_OK);
    }
    EXPECT_EQ(store->StorePtr(n, probe->GetUnknown()), S_OK);
  }
  LONG value = 7;
  EXPECT_EQ(store->LoadLong(3, &value), S_OK);
  // A store number that is not kept answers S_OK without writing the value, unlike a read past the
  // end of store 2.
  EXPECT_EQ(value, 7);
  EXPECT_TRUE(handler->Lines(2).empty());
  EXPECT_TRUE(handler->Lines(4).empty());
  // One StorePtr for each of 0, 1, 3 and 5; the number and text calls add nothing to the count.
  EXPECT_EQ(doc->SetModifiedCalls(), 4);
  EXPECT_TRUE(doc->Modified());
  EXPECT_EQ(Refs(probe->GetUnknown()), 1u);
}

TEST_F(Store, FindsCommandsByClassIdentifier) {
  constexpr CLSID known = MakeGuid("{18B791B4-D87B-11D2-AA74-006008C5ECDF}");
  IUnknown* found = probe->GetUnknown();
  EXPECT_EQ(store->GetCmd(known, &found), E_FAIL);
  EXPECT_EQ(found, nullptr);
  store->RegisterCLSID(probe->GetUnknown(), known);
  EXPECT_EQ(Refs(probe->GetUnknown()), 1u);  // recorded without a reference
  ASSERT_EQ(store->GetCmd(known, &found), S_OK);
  EXPECT_EQ(found, probe->GetUnknown());
  // GetCmd adds a reference for the caller. The registration itself holds none, so the object must
  // outlive its entry.
  EXPECT_EQ(Refs(probe->GetUnknown()), 2u);
  found->Release();
}

}  // namespace
