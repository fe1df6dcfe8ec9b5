// The element base: tree links, deletion and its undoing, flags, ids,
// events, cross links and the class interfaces.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "TestElements.h"
#include "kvo/fakes/FakeDocument.h"
#include "kvo/interfaces/ServerClasses.h"
#include "kvo/interfaces/ElementTypes.h"
#include "kvo/server/Module.h"
#include "kvo/server/VisitAll.h"

using namespace kvo::com;
using namespace kvo::testkit;
using kvo::server::CBasic;
namespace elem = kvo::elem;

namespace {

using Names = std::vector<std::string>;

// P with the children A, B, C, and a loose element X.
class Tree : public ::testing::Test {
 protected:
  // The case loops also call this by hand to get a fresh P with A, B and C. The assignments
  // replace p and the six map entries, which drops the fixture's references to the previous tree;
  // entries a test added under other names stay.
  void SetUp() override {
    p = Make<Folder>("P", elem::TypeGroups);
    for (const char* name : {"A", "B", "C"}) {
      auto e = Make<Folder>(name);
      ASSERT_EQ(p->InsertChild(e.Get(), nullptr), S_OK);
      byName[name] = e;
    }
    byName["P"] = p;
    byName["X"] = Make<Folder>("X");
    byName["N"] = Make<Folder>("N");
  }
  // An empty name gives null, which the insertion cases use for "no reference element"; an unknown
  // name throws. The pointer carries no reference of its own.
  IBasic* E(const std::string& name) { return name.empty() ? nullptr : byName.at(name).Get(); }
  LONG Flags(const std::string& name) {
    LONG f = 0;
    E(name)->get_flags(&f);
    return f;
  }
  bool Deleted(const std::string& name) { return (Flags(name) & elem::FlagDeleted) != 0; }

  ComPtr<Folder> p;
  std::map<std::string, ComPtr<Folder>> byName;
};

}  // namespace

TEST_F(Tree, InsertPutsTheNewElementWhereAsked) {
  enum Op { Child, Sibling, After };
  struct Case {
    Op op;
    const char* on;
    const char* ref;
    Names expected;
  };
  // For Child and Sibling, ref is the element N goes in front of; for After it is the one N goes
  // behind. A null or unsuitable ref appends N, so a wrong ref is no error here: every case
  // expects S_OK.
  const Case cases[] = {
      {Child, "P", "", {"A", "B", "C", "N"}},
      {Child, "P", "A", {"N", "A", "B", "C"}},
      {Child, "P", "C", {"A", "B", "N", "C"}},
      {Child, "P", "X", {"A", "B", "C", "N"}},  // not among the children: appended
      {Sibling, "B", "C", {"A", "B", "N", "C"}},
      {Sibling, "B", "A", {"A", "B", "C", "N"}},  // before B's chain position: appended
      {Sibling, "A", "A", {"N", "A", "B", "C"}},
      {After, "A", "B", {"A", "B", "N", "C"}},
      {After, "A", "C", {"A", "B", "C", "N"}},
      {After, "C", "C", {"A", "B", "C", "N"}},  // after the last: nothing follows to re-link
      {After, "A", "X", {"A", "B", "C", "N"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.on) + " " + std::to_string(c.op) + " " + c.ref);
    // N is still in the previous case's tree, so each case needs a new one.
    SetUp();
    IBasic* n = E("N");
    HRESULT hr = c.op == Child     ? E(c.on)->InsertChild(n, E(c.ref))
                 : c.op == Sibling ? E(c.on)->InsertSibling(n, E(c.ref))
                                   : E(c.on)->InsertSiblingAfter(n, E(c.ref));
    EXPECT_EQ(hr, S_OK);
    // ChildNames checks parents and previous siblings as well, so a wrong back link fails here
    // even when the names are in order.
    EXPECT_EQ(ChildNames(p.Get()), c.expected);
  }
}

TEST_F(Tree, LooseChainsWithoutParentAcceptInsertions) {
  // Reading a file attaches each element after the previous one, which is
  // the last of its chain; a chain may have no parent at all.
  auto head = Make<Folder>("H");
  auto second = Make<Folder>("S");
  // The reference may be the very element the call is made on. S takes over H's parent, which is
  // null here.
  EXPECT_EQ(head->InsertSiblingAfter(second.Get(), head.Get()), S_OK);
  EXPECT_EQ(head->NextSibling(), second.Get());
  EXPECT_EQ(second->PrevSiblingPtr(), head.Get());
  EXPECT_EQ(second->ParentPtr(), nullptr);
  auto first = Make<Folder>("F");
  // Inserting in front of the element called on makes F the new start of the chain: F, H, S.
  EXPECT_EQ(head->InsertSibling(first.Get(), head.Get()), S_OK);
  EXPECT_EQ(first->NextSibling(), head.Get());
  EXPECT_EQ(head->PrevSiblingPtr(), first.Get());
  EXPECT_EQ(first->ParentPtr(), nullptr);
  // An element cannot go before or after itself.
  EXPECT_EQ(head->InsertSiblingAfter(head.Get(), head.Get()), E_INVALIDARG);
  EXPECT_EQ(head->InsertSibling(head.Get(), head.Get()), E_INVALIDARG);
}

TEST_F(Tree, RemoveTakesTheElementOutWithoutMarkingIt) {
  struct Case {
    const char* element;
    Names expected;
  };
  const Case cases[] = {{"A", {"B", "C"}}, {"B", {"A", "C"}}, {"C", {"A", "B"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.element);
    SetUp();
    IBasic* e = E(c.element);
    // The map still holds the element, so its links and flag can be examined after the tree has
    // let it go.
    EXPECT_EQ(e->Remove(), S_OK);
    EXPECT_EQ(ChildNames(p.Get()), c.expected);
    // Remove clears the parent link too, whereas Delete keeps it so that UnDelete can find the way
    // back.
    EXPECT_EQ(byName[c.element]->ParentPtr(), nullptr);
    EXPECT_EQ(byName[c.element]->NextSibling(), nullptr);
    EXPECT_EQ(byName[c.element]->PrevSiblingPtr(), nullptr);
    EXPECT_FALSE(Deleted(c.element));
  }
  // An only child, and a root.
  auto only = Make<Folder>("only");
  auto q = Make<Folder>("Q");
  q->InsertChild(only.Get(), nullptr);
  EXPECT_EQ(only->Remove(), S_OK);
  EXPECT_EQ(q->FirstChild(), nullptr);
  // Taking out a root is no error, although Delete on an element without a parent gives E_FAIL.
  EXPECT_EQ(q->Remove(), S_OK);

  // UnRemove puts it back where the caller points: before Sibling.
  SetUp();
  // Remove has cleared A's links, so the place must be set on A before UnRemove reads it. With P
  // as parent and C as next sibling, A goes back in front of C instead of to its old first place.
  E("A")->Remove();
  E("A")->put_Parent(p.Get());
  E("A")->put_Sibling(E("C"));
  EXPECT_EQ(E("A")->UnRemove(), S_OK);
  EXPECT_EQ(ChildNames(p.Get()), (Names{"B", "A", "C"}));
  // Without a parent there is nowhere to put it.
  EXPECT_EQ(E("X")->UnRemove(), E_FAIL);
}

TEST_F(Tree, ElementsHeldOnlyByTheTreeSurviveTheirOwnRemoval) {
  for (bool del : {false, true}) {
    SCOPED_TRACE(del ? "Delete" : "Remove");
    auto q = Make<Folder>("Q");
    {
      // The inner scope drops the test's own references, which leaves the tree as the sole owner
      // of the three elements.
      auto only = Make<Folder>("only");
      auto next = Make<Folder>("next");
      only->InsertChild(Make<Folder>("grandchild").Get(), nullptr);
      q->InsertChild(only.Get(), nullptr);
      q->InsertChild(next.Get(), nullptr);
    }
    // Taken as a raw pointer, since a counted one would keep the element alive. It must not be
    // used after the call below.
    IBasic* only = q->FirstChild();
    const int live = LiveElements();
    // Both calls give up the tree's reference. An undo therefore works only while someone else
    // holds the deleted element, as the map does in the other tests.
    EXPECT_EQ(del ? only->Delete() : only->Remove(), S_OK);
    // It goes, with its child, once the call has returned.
    EXPECT_EQ(LiveElements(), live - 2);
    EXPECT_EQ(ChildNames(q.Get()), Names{"next"});
  }
}

TEST_F(Tree, DeleteAndUnDeleteKeepThePlace) {
  // One call, the result it must give, and the children P must have right after it.
  struct Step {
    char op;  // '-' Delete, '+' UnDelete
    const char* element;
    HRESULT hr;
    Names after;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // In the fourth case B is deleted while C follows it, then C is deleted too. B's undo cannot go
  // in front of C any more and lands behind A; C's undo then goes behind B, so the old order A, B,
  // C is back.
  const Case cases[] = {
      {"middle", {{'-', "B", S_OK, {"A", "C"}}, {'+', "B", S_OK, {"A", "B", "C"}}}},
      {"first", {{'-', "A", S_OK, {"B", "C"}}, {'+', "A", S_OK, {"A", "B", "C"}}}},
      {"last", {{'-', "C", S_OK, {"A", "B"}}, {'+', "C", S_OK, {"A", "B", "C"}}}},
      {"next sibling deleted meanwhile",
       {{'-', "B", S_OK, {"A", "C"}},
        {'-', "C", S_OK, {"A"}},
        {'+', "B", S_OK, {"A", "B"}},
        {'+', "C", S_OK, {"A", "B", "C"}}}},
      {"twice", {{'-', "B", S_OK, {"A", "C"}}, {'-', "B", E_FAIL, {"A", "C"}}}},
      {"not deleted", {{'+', "B", E_FAIL, {"A", "B", "C"}}}},
      {"no parent", {{'-', "P", E_FAIL, {"A", "B", "C"}}, {'-', "X", E_FAIL, {"A", "B", "C"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    for (const auto& s : c.steps) {
      SCOPED_TRACE(std::string(1, s.op) + s.element);
      EXPECT_EQ(s.op == '-' ? E(s.element)->Delete() : E(s.element)->UnDelete(), s.hr);
      EXPECT_EQ(ChildNames(p.Get()), s.after);
      // Only a step that succeeded is held to change the mark. A refused one is judged by its
      // result and by the children of P.
      if (s.hr == S_OK) {
        EXPECT_EQ(Deleted(s.element), s.op == '-');
      }
    }
  }
}

TEST_F(Tree, NotifyDeleteMarksSubtreesAndChains) {
  // P: A (A1, A2), B, C
  auto a1 = Make<Folder>("A1"), a2 = Make<Folder>("A2");
  E("A")->InsertChild(a1.Get(), nullptr);
  E("A")->InsertChild(a2.Get(), nullptr);
  // Entered in the map so that the loops below reset and collect them together with the fixture's
  // elements.
  byName["A1"] = a1;
  byName["A2"] = a2;
  struct Case {
    const char* name;
    const char* preset;  // already marked before
    LONG first;
    std::vector<std::string> marked;
  };
  // In the third case B carries the mark beforehand. The walk along A's siblings stops there, so C
  // stays unmarked, and B is in the expected list because of its preset.
  const Case cases[] = {
      {"first 1: the subtree only", "", 1, {"A", "A1", "A2"}},
      {"first 0: the following siblings too", "", 0, {"A", "A1", "A2", "B", "C"}},
      {"a marked sibling ends the chain", "B", 0, {"A", "A1", "A2", "B"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing the flag is enough between cases, as NotifyDelete sets marks and leaves the chains
    // as they are.
    for (auto& [name, e] : byName) e->ResetFlag(elem::FlagDeleted);
    if (*c.preset) E(c.preset)->SetFlag(elem::FlagDeleted);
    EXPECT_EQ(E("A")->NotifyDelete(c.first), S_OK);
    std::vector<std::string> marked;
    for (auto& [name, e] : byName) {
      if (Deleted(name)) marked.push_back(name);
    }
    std::sort(marked.begin(), marked.end());
    EXPECT_EQ(marked, c.marked);
  }
  // Unmarking mirrors it.
  for (auto& [name, e] : byName) e->ResetFlag(elem::FlagDeleted);
  E("A")->NotifyDelete(0);
  // Called with 0 like the marking before it, so that it reaches B and C as well as A's subtree.
  E("A")->NotifyUnDelete(0);
  for (auto& [name, e] : byName) EXPECT_FALSE(Deleted(name)) << name;
}

TEST_F(Tree, FlagsIdsAndQueries) {
  IBasic* a = E("A");
  a->put_flags(elem::FlagVisible | elem::FlagLockDelete);
  a->SetFlag(elem::FlagBreakpoint | elem::FlagLockEditText);
  a->ResetFlag(elem::FlagVisible);
  // LockDelete remains from put_flags, and SetFlag added the other two without disturbing it.
  // ResetFlag took away Visible alone.
  EXPECT_EQ(static_cast<ULONG>(Flags("A")), elem::FlagLockDelete | elem::FlagBreakpoint | elem::FlagLockEditText);

  LONG id = 0;
  EXPECT_EQ(QueryAs<IIdent>(a)->GetID(&id), S_OK);
  // An element that was never given an identifier answers -1.
  EXPECT_EQ(id, -1);
  QueryAs<IIdent>(a)->SetID((7 << 8) | 10);
  QueryAs<IIdent>(a)->GetID(&id);
  // 7 * 256 + 10 is 1802, or 0x70A: the number comes back exactly as it was set.
  EXPECT_EQ(id, 0x70A);

  LONG n = 0;
  p->GetChildCount(&n);
  EXPECT_EQ(n, 3);
  // Indexes start at 0, so C is 2. A result equal to the child count means "not found", and a
  // caller has to check for it before using the index.
  p->GetChildIndex(E("C"), &n);
  EXPECT_EQ(n, 2);
  p->GetChildIndex(E("X"), &n);
  EXPECT_EQ(n, 3);  // not a child: the count

  // A (type 10) holds A1 (11) holds A2 (12).
  auto a1 = Make<Folder>("A1", 11), a2 = Make<Folder>("A2", 12);
  a->put_type(10);
  a->InsertChild(a1.Get(), nullptr);
  a1->InsertChild(a2.Get(), nullptr);
  // Levels count upward from A2 with its parent as 0: A1 has type 11, A has type 10 and P has
  // TypeGroups. A type that is nowhere on that path gives -1.
  struct LevelCase {
    LONG type;
    LONG level;
  };
  for (auto [type, level] : {LevelCase{11, 0}, {10, 1}, {elem::TypeGroups, 2}, {99, -1}}) {
    a2->GetLevel(type, &n);
    EXPECT_EQ(n, level) << type;
  }
  ComPtr<IBasic> found;
  // GetFirst goes upward too, but it starts with the element itself, so type 12 finds A2.
  // ReleaseAndGetAddressOf empties found before the call, which keeps an earlier answer out of the
  // next check.
  a2->GetFirst(10, found.ReleaseAndGetAddressOf());
  EXPECT_EQ(found.Get(), a);
  a2->GetFirst(12, found.ReleaseAndGetAddressOf());
  EXPECT_EQ(found.Get(), a2.Get());
  a2->GetFirst(77, found.ReleaseAndGetAddressOf());
  EXPECT_EQ(found.Get(), nullptr);
  // Either type will do: 77 occurs nowhere on the path, so the match is A1 with type 11.
  a2->GetFirstOfTwo(77, 11, found.ReleaseAndGetAddressOf());
  EXPECT_EQ(found.Get(), a1.Get());
  E("C")->put_type(10);
  E("B")->GetNextSiblingType(10, found.ReleaseAndGetAddressOf());
  EXPECT_EQ(found.Get(), E("C"));
  // A1 has type 11 but sits below A, and this search follows B's own chain without going into
  // subtrees.
  E("B")->GetNextSiblingType(11, found.ReleaseAndGetAddressOf());
  EXPECT_EQ(found.Get(), nullptr);

  ULONG refs = 0;
  E("X")->GetRefCount(&refs);
  // The map holds the one reference; neither E nor the query adds to the count.
  EXPECT_EQ(refs, 1u);
}

TEST(ElementLock, RecursiveForItsHolderExclusiveForOthers) {
  kvo::server::ElementLock lock;
  lock.lock();
  lock.lock();  // again by the holder
  // This succeeds for the holder and counts as a third hold, so three unlocks are needed before
  // another thread can get in.
  EXPECT_TRUE(lock.try_lock());
  // Asked from another thread, because the holder's own try_lock would succeed.
  std::thread([&] { EXPECT_FALSE(lock.try_lock()); }).join();
  lock.unlock();
  lock.unlock();
  std::thread([&] { EXPECT_FALSE(lock.try_lock()); }).join();  // still held once
  lock.unlock();
  std::thread([&] {
    ASSERT_TRUE(lock.try_lock());
    // The thread that took the lock has to release it, or the threads below would wait forever.
    lock.unlock();
  }).join();

  // Threads that wait are woken: every increment lands, and no two run at
  // once (the thread sanitizer sees the plain counter).
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        std::lock_guard outer(lock);
        // The inner guard is released first and must not let another thread in while the outer one
        // still holds the lock.
        std::lock_guard inner(lock);
        ++counter;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 4 * 20000);
}

TEST_F(Tree, GetNextItemWalksASubtreeInPreOrder) {
  // P: A (A1 (A11), A2), B, C ; walked from A it stays within A.
  auto a1 = Make<Folder>("A1"), a11 = Make<Folder>("A11"), a2 = Make<Folder>("A2");
  E("A")->InsertChild(a1.Get(), nullptr);
  a1->InsertChild(a11.Get(), nullptr);
  E("A")->InsertChild(a2.Get(), nullptr);
  Names walked;
  ComPtr<IBasic> current(E("A"));
  // The guard count ends a walk that runs in a circle, so the test fails on the names instead of
  // hanging.
  for (int guard = 0; current && guard < 20; ++guard) {
    // next starts out as the current element, so GetNextItem has to write null at the end of the
    // walk for the loop to stop.
    IBasic* next = current.Get();
    ASSERT_EQ(current->GetNextItem(E("A"), &next), S_OK);
    // The element comes back with a reference already counted. Attach takes it over without adding
    // another.
    current.Attach(next);
    if (current) walked.push_back(TextOf(current.Get()));
  }
  // A is where the walk starts and is not reported itself. After A2 it ends rather than going on
  // to B, which lies outside A.
  EXPECT_EQ(walked, (Names{"A1", "A11", "A2"}));
  // From an element without children the walk goes on to its next sibling.
  IBasic* next = E("B");
  E("B")->GetNextItem(E("B"), &next);
  EXPECT_EQ(next, E("C"));
  // This answer was not put in a smart pointer, so its reference has to be given back by hand.
  next->Release();
}

TEST_F(Tree, DocumentPointerFollowsTheSystemEvents) {
  auto doc = MakeObject<kvo::fakes::FakeDocument>();
  // AddRef returns the count including the probe itself, so one less is the count before it. A
  // result of 1 means that the test alone holds the document.
  auto refs = [&] {
    ULONG n = doc->AddRef();
    doc->Release();
    return n - 1;
  };
  ComPtr<ISysInfo> info = QueryAs<ISysInfo>(E("A"));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->SetDocumentPtr(doc.Get()), S_OK);
  EXPECT_EQ(byName["A"]->Document(), static_cast<IDomaroDoc*>(doc.Get()));
  EXPECT_EQ(refs(), 2u);
  // Events 1 and 3 leave the pointer in place. Event 2 drops it together with A's reference;
  // without that the elements would keep the document alive.
  for (LONG event : {1, 3}) {
    EXPECT_EQ(info->Event(event), S_OK);
    EXPECT_NE(byName["A"]->Document(), nullptr) << event;
  }
  EXPECT_EQ(info->Event(2), S_OK);  // the main window closes
  EXPECT_EQ(byName["A"]->Document(), nullptr);
  EXPECT_EQ(refs(), 1u);
  // Something that is no document gives none; RunTimeInitialize does the same.
  info->SetDocumentPtr(E("B"));
  EXPECT_EQ(byName["A"]->Document(), nullptr);
  E("A")->RunTimeInitialize(doc.Get());
  EXPECT_NE(byName["A"]->Document(), nullptr);
  // Lets go of the document again, so that the counts below start from the test's own reference.
  E("A")->RunTimeInitialize(nullptr);

  // The document's broadcast: every element of the tree from the root,
  // with the document pointer first.
  auto broadcast = [&](LONG event) {
    auto walker = MakeObject<kvo::server::CVisitAll>();
    walker->start(p.Get(), kvo::route::SubtreeAndFollowing, nullptr);
    LONG n = 0;
    walker->GetCount(&n);
    for (LONG i = 0; i < n; ++i) {
      ComPtr<IBasic> e;
      walker->GetItem(i, e.ReleaseAndGetAddressOf());
      ComPtr<ISysInfo> si = QueryAs<ISysInfo>(e.Get());
      // The pointer is set before the event, also for event 2: there the element takes the
      // document and drops it at once, which leaves no reference behind.
      si->SetDocumentPtr(doc.Get());
      si->Event(event);
    }
    return n;
  };
  EXPECT_EQ(broadcast(1), 4);
  EXPECT_EQ(refs(), 5u);  // P, A, B and C hold it
  broadcast(3);
  // Setting the same document again replaces the earlier reference instead of adding one: the
  // count stays at 1 for the test plus 4 for the elements.
  EXPECT_EQ(refs(), 5u);
  broadcast(2);
  EXPECT_EQ(refs(), 1u);
  for (const char* name : {"P", "A", "B", "C"}) EXPECT_EQ(byName[name]->Document(), nullptr) << name;
}

TEST_F(Tree, CrossLinksDoNotOutliveTheirTarget) {
  auto target = Make<Folder>("T");
  // A cross link does not count as a reference, so A and B do not keep T alive.
  E("A")->put_Link(target.Get());
  E("B")->put_Link2(target.Get());
  ComPtr<IBasic> link;
  E("A")->get_Link(link.ReleaseAndGetAddressOf());
  EXPECT_EQ(link.Get(), target.Get());
  // get_Link handed out a counted reference. It has to go first, or T would survive the reset on
  // the next line.
  link.Reset();
  target.Reset();
  // The end of T must clear the link in whoever points to it, through Link as well as Link2, so
  // that reading gives null and not a freed element.
  E("A")->get_Link(link.ReleaseAndGetAddressOf());
  EXPECT_EQ(link.Get(), nullptr);
  E("B")->get_Link2(link.ReleaseAndGetAddressOf());
  EXPECT_EQ(link.Get(), nullptr);
  // And a holder that goes first leaves nothing behind in its target.
  auto other = Make<Folder>("O");
  {
    auto holder = Make<Folder>("H");
    holder->put_Link(other.Get());
  }
  other.Reset();  // no stale holder is told
}

TEST_F(Tree, LongChainsNeedNoStackPerElement) {
  // A folder of 100,000 elements: walked, marked and released along the chain.
  constexpr int kCount = 100000;
  auto folder = Make<Folder>("big");
  ComPtr<IBasic> last;
  for (int i = 0; i < kCount; ++i) {
    // One element alone is called "end", and it is the last, so the search below has to run
    // through the whole chain to find it.
    auto e = Make<Folder>(i == kCount - 1 ? "end" : "e");
    if (!last) {
      folder->InsertChild(e.Get(), nullptr);
    } else {
      // Appends behind the known last element, the way a file reader builds a chain.
      last->InsertSiblingAfter(e.Get(), last.Get());
    }
    last = e;
  }
  // A reference left in last would keep the final element alive after the folder goes, and the
  // count at the end would be one too high.
  last.Reset();
  auto walker = MakeObject<kvo::server::CVisitAll>();
  walker->start(folder.Get(), kvo::route::SubtreeAndFollowing, nullptr);
  LONG count = 0;
  walker->GetCount(&count);
  EXPECT_EQ(count, kCount + 1);
  ComPtr<IBasic> found;
  folder->SearchText(Bstr(u"end").Get(), found.ReleaseAndGetAddressOf());
  EXPECT_EQ(TextOf(found.Get()), "end");
  found.Reset();
  EXPECT_EQ(folder->NotifyDelete(1), S_OK);
  // The folder is item 0 and its elements are items 1 to kCount, so this is the last one.
  walker->GetItem(kCount, found.ReleaseAndGetAddressOf());
  EXPECT_TRUE(kvo::testkit::TextOf(found.Get()) == "end");
  LONG flags = 0;
  found->get_flags(&flags);
  EXPECT_TRUE(flags & elem::FlagDeleted);
  found.Reset();
  const int live = LiveElements();
  // Destructors that each released the next sibling in turn would nest 100,000 calls deep here;
  // the chain has to be taken apart in a loop.
  folder.Reset();
  // The folder and its elements make 100,001. The walker is still in scope, so this also shows
  // that its list holds no references: its items must not be fetched after the tree is gone.
  EXPECT_EQ(LiveElements(), live - kCount - 1);
}

TEST_F(Tree, ReleasingAChainLeavesSurvivorsWithoutDanglingNeighbours) {
  // C is still held elsewhere when P goes: it loses its parent and its
  // previous sibling instead of keeping pointers to freed elements.
  ComPtr<Folder> c = byName["C"];
  // P is held both by the map and by p, so both have to let go before the tree is released. A and
  // B go with it, while c keeps C.
  byName.clear();
  p.Reset();
  EXPECT_EQ(c->ParentPtr(), nullptr);
  EXPECT_EQ(c->PrevSiblingPtr(), nullptr);
}

TEST_F(Tree, SwapDataExchangesDataAndMatchingDescendants) {
  auto q = Make<Folder>("Q", 40);
  auto qa = Make<Folder>("QA", 41);
  q->InsertChild(qa.Get(), nullptr);
  p->put_IniString(Bstr::FromAnsi("ini-p").Get());
  p->put_Note(Bstr::FromAnsi("note-p").Get());
  q->put_flags(0x123);
  // The element objects stay where they are and the data moves between them, so p reads as Q
  // afterwards while it still has three children.
  EXPECT_EQ(p->SwapData(0, q.Get()), S_OK);
  EXPECT_EQ(p->Text(), "Q");
  EXPECT_EQ(q->Text(), "P");
  EXPECT_EQ(q->IniString(), "ini-p");
  EXPECT_EQ(p->Flags(), 0x123u);
  EXPECT_EQ(p->Type(), 40);
  EXPECT_EQ(p->Note(), "note-p");  // notes stay
  // The first children are exchanged too; B and C have no partner in Q.
  EXPECT_EQ(ChildNames(p.Get()), (Names{"QA", "B", "C"}));
  // qa is still the same object below Q, but it now carries A's data, including the type 0 that
  // Make gave A.
  EXPECT_EQ(qa->Text(), "A");
  EXPECT_EQ(qa->Type(), 0);
}

// The tree stamp moves on the element changed and on every element above
// it, and nowhere else; a write of the value already there moves nothing.
TEST_F(Tree, TreeStampsMoveAlongThePathOfAChange) {
  // Reads a stamp through the interface. Since it is called before and after each change, reading
  // must not move the stamp itself.
  auto stamp = [&](const std::string& name) {
    ComPtr<ITreeStamp> stamped;
    EXPECT_EQ(E(name)->QueryInterface(ITreeStamp::iid, stamped.PutVoid()), S_OK);
    ULONGLONG value = 0;
    EXPECT_EQ(stamped->GetTreeStamp(&value), S_OK) << "a plain element shows only its base's fields";
    return value;
  };
  auto a = Make<Folder>("AA");
  ASSERT_EQ(E("A")->InsertChild(a.Get(), nullptr), S_OK);
  byName["AA"] = a;
  struct Case {
    const char* what;
    std::function<void()> change;
    Names moved;
  };
  // The cases run in order on one tree, so later ones build on earlier ones: "flag set again"
  // needs the set before it, and "undelete" needs the delete. Neighbours whose chain links change
  // move as well: N is appended behind AA, so AA moves, and deleting or restoring C changes what
  // follows B.
  const Case cases[] = {
      {"text below A", [&] { a->put_Text(Bstr::FromAnsi("AA 2").Get()); }, {"AA", "A", "P"}},
      {"same icon", [&] { E("B")->put_Icon(0); }, {}},
      {"icon", [&] { E("B")->put_Icon(4); }, {"B", "P"}},
      {"flag set", [&] { E("C")->SetFlag(1); }, {"C", "P"}},
      {"flag set again", [&] { E("C")->SetFlag(1); }, {}},
      {"flag reset", [&] { E("C")->ResetFlag(1); }, {"C", "P"}},
      {"type", [&] { E("A")->put_type(12); }, {"A", "P"}},
      {"link", [&] { E("B")->put_Link(E("X")); }, {"B", "P"}},
      {"insert below A", [&] { E("A")->InsertChild(E("N"), nullptr); }, {"N", "AA", "A", "P"}},
      {"delete the last", [&] { E("C")->Delete(); }, {"B", "C", "P"}},
      {"undelete", [&] { E("C")->UnDelete(); }, {"B", "C", "P"}},
      {"text from another thread", [&] { std::thread([&] { E("B")->put_Text(Bstr::FromAnsi("B 2").Get()); }).join(); },
       {"B", "P"}},
  };
  // X is included to show that an element which B merely links to does not move.
  const Names all{"P", "A", "AA", "B", "C", "N", "X"};
  for (const Case& c : cases) {
    std::map<std::string, ULONGLONG> before;
    // Taken afresh for each case, so that the moves of earlier cases do not count.
    for (const auto& name : all) before[name] = stamp(name);
    c.change();
    Names moved;
    for (const auto& name : all) {
      if (stamp(name) != before[name]) moved.push_back(name);
    }
    std::sort(moved.begin(), moved.end());
    Names expected = c.moved;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(moved, expected) << c.what;
  }
}

// A deleted element keeps its parent for the undo; that parent may be gone
// before the element changes or goes itself.
TEST_F(Tree, ADeletedElementOutlivingItsParentChangesAndGoesSafely) {
  auto d = Make<Folder>("D");
  // D1 and D2 are held by D alone, so they depend on D living on after P.
  for (const char* name : {"D1", "D2"}) d->InsertChild(Make<Folder>(name).Get(), nullptr);
  ASSERT_EQ(p->InsertChild(d.Get(), nullptr), S_OK);
  ASSERT_EQ(d->Delete(), S_OK);
  byName.clear();
  p.Reset();
  // A change moves the stamps of the elements above, so this write goes looking for D's parent. P
  // has been freed by now, and the write must succeed without touching it.
  EXPECT_EQ(d->put_Text(Bstr::FromAnsi("D 2").Get()), S_OK);
  ComPtr<IBasic> child;
  d->get_Child(child.ReleaseAndGetAddressOf());
  ASSERT_TRUE(child);
  // From the child the path upward leads through D, which is alive, to the same missing parent.
  EXPECT_EQ(child->put_Icon(3), S_OK);
  child.Reset();
  d.Reset();
}

// The value layer's texts move the stamp, so it vouches for a value
// element's tree information.
TEST(TreeStamp, AValueElementsStampFollowsItsShownValue) {
  auto value = Make<IntValue>("V");
  ComPtr<ITreeStamp> stamped;
  ASSERT_EQ(value->QueryInterface(ITreeStamp::iid, stamped.PutVoid()), S_OK);
  ULONGLONG stamp = 0;
  EXPECT_EQ(stamped->GetTreeStamp(&stamp), S_OK);
  EXPECT_EQ(stamped->GetTreeStamp(nullptr), E_POINTER);
  ULONGLONG again = 0;
  stamped->GetTreeStamp(&again);
  EXPECT_EQ(again, stamp) << "nothing changed";
  value->SetFlag(kvo::elem::FlagShowValueAlways);
  // Setting the flag is a change of its own, so the stamp is read again here. What differs below
  // can then come from put_Value alone.
  stamped->GetTreeStamp(&stamp);
  ASSERT_EQ(value->put_Value(Bstr::FromAnsi("5").Get()), S_OK);
  stamped->GetTreeStamp(&again);
  EXPECT_NE(again, stamp) << "the value it shows changed";
}

// A logic element shows the texts of the elements it names: its stamp
// moves with theirs, and in a ring of names it still answers.
TEST(TreeStamp, ALogicElementsStampFollowsWhatItNames) {
  auto flag = Make<IntValue>("Lys");
  ComPtr<IBasic> condition, other;
  // Created by the server from its class identifier, because the server's own condition is wanted
  // here and not the test's Logic.
  ASSERT_EQ(kvo::server::CreateServerObject(kvo::server::CLSID_Condition, IBasic::iid, condition.PutVoid()), S_OK);
  ASSERT_EQ(kvo::server::CreateServerObject(kvo::server::CLSID_Condition, IBasic::iid, other.PutVoid()), S_OK);
  condition->put_Link(flag.Get());
  ComPtr<ITreeStamp> stamped;
  ASSERT_EQ(condition->QueryInterface(ITreeStamp::iid, stamped.PutVoid()), S_OK);
  ULONGLONG before = 0, after = 0;
  // S_FALSE still delivers a valid stamp. It warns that a change in Lys moves this stamp without
  // moving those of the elements above the condition, so an unchanged stamp further up proves
  // nothing about its text.
  EXPECT_EQ(stamped->GetTreeStamp(&before), S_FALSE) << "what it names moves no stamp above it";
  stamped->GetTreeStamp(&after);
  EXPECT_EQ(after, before);
  // The condition itself is not written to; its stamp has to differ because the element it names
  // has a new text.
  flag->put_Text(Bstr::FromAnsi("Loft").Get());
  stamped->GetTreeStamp(&after);
  EXPECT_NE(after, before);
  condition->put_Link2(other.Get());
  // This closes the ring: the condition names other through Link2, and other names the condition
  // through Link. Following names without a stop would never return.
  other->put_Link(condition.Get());
  EXPECT_TRUE(SUCCEEDED(stamped->GetTreeStamp(&after)));
  // Opens the ring again before the elements are released.
  other->put_Link(nullptr);
}

TEST(ClassInterfaces, ElementsAnswerTheirClassInterfaces) {
  struct Case {
    CLSID clsid;
    std::vector<IID> answered;
    std::vector<IID> refused;
  };
  const Case cases[] = {
      {kvo::server::CLSID_SysCondition, {ISysCondition::iid, ICondition::iid}, {IAction::iid}},
      {kvo::server::CLSID_SysOutput, {ISysInput::iid}, {}},
      {kvo::server::CLSID_Bool, {IBool::iid}, {IInt::iid}},
      {kvo::server::CLSID_Simple, {}, {ICondition::iid, IBool::iid}},
  };
  for (const auto& c : cases) {
    // The C++ class is Folder in every case. What QueryInterface answers is decided by the class
    // identifier set on the next line.
    auto e = Make<Folder>();
    e->SetClassId(c.clsid);
    // COM requires that IUnknown asked from any interface of an object gives the same pointer, so
    // each class interface below is compared with this one.
    ComPtr<IUnknown> identity = QueryAs<IUnknown>(e->Self());
    for (const IID& iid : c.answered) {
      ComPtr<IUnknown> p;
      ASSERT_EQ(e->QueryInterface(iid, p.PutVoid()), S_OK) << kvo::com::GuidToString(iid);
      EXPECT_EQ(QueryAs<IUnknown>(p.Get()).Get(), identity.Get());
    }
    for (const IID& iid : c.refused) {
      ComPtr<IUnknown> p;
      EXPECT_EQ(e->QueryInterface(iid, p.PutVoid()), E_NOINTERFACE) << kvo::com::GuidToString(iid);
    }
  }
}

TEST(ClassInterfaces, MostCarryTheirClassIdentifierLessOne) {
  // The published pairs; a typo in either table shows here.
  const std::pair<CLSID, IID> pairs[] = {
      {kvo::server::CLSID_Action, IAction::iid},           {kvo::server::CLSID_Application, IApplication::iid},
      {kvo::server::CLSID_Bool, IBool::iid},               {kvo::server::CLSID_Clock, IClock::iid},
      {kvo::server::CLSID_Condition, ICondition::iid},     {kvo::server::CLSID_Conditions, IConditions::iid},
      {kvo::server::CLSID_Date, IDate::iid},               {kvo::server::CLSID_Enum, IEnum::iid},
      {kvo::server::CLSID_Events, IEvents::iid},           {kvo::server::CLSID_Int, IInt::iid},
      {kvo::server::CLSID_KVOCtrl, IKVOCtrl::iid},         {kvo::server::CLSID_Modem, IModem::iid},
      {kvo::server::CLSID_Module, IModule::iid},           {kvo::server::CLSID_MyEvent, IMyEvent::iid},
      {kvo::server::CLSID_MyTimer, IMyTimer::iid},         {kvo::server::CLSID_SysInput, ISysInput::iid},
      {kvo::server::CLSID_WeekDay, IWeekDay::iid},         {kvo::server::CLSID_CaseValue, ICaseValue::iid},
      {kvo::server::CLSID_LinkToRes, ILinkToRes::iid},     {kvo::server::CLSID_LinkFromRes, ILinkFromRes::iid},
      {kvo::server::CLSID_LinkToProxy, ILinkToProxy::iid}, {kvo::server::CLSID_LinkFromProxy, ILinkFromProxy::iid},
      {kvo::server::CLSID_ResProxyIn, IResProxyIn::iid},   {kvo::server::CLSID_ResProxyOut, IResProxyOut::iid},
      {kvo::server::CLSID_DoubleLink, IDoubleLink::iid},   {kvo::server::CLSID_CmdPasteLink, ICmdPasteLink::iid},
  };
  // The interface identifier has a first field one lower than the class identifier, and the other
  // fields are equal. A class outside the list need not follow this: CLSID_SysOutput, for one,
  // answers ISysInput, whose partner here is CLSID_SysInput.
  for (const auto& [clsid, iid] : pairs) {
    GUID less = clsid;
    less.Data1 -= 1;
    EXPECT_EQ(iid, less) << kvo::com::GuidToString(clsid);
  }
}
