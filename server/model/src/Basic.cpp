// The element base: data, tree links, flags, ids, events and the walk.

#include "kvo/server/Basic.h"

#include <algorithm>
#include <utility>

#include "kvo/server/Guarded.h"
#include "kvo/interfaces/ServerClasses.h"
#include "kvo/server/Module.h"

namespace kvo::server {

using kvo::com::ComPtr;
using namespace detail;

namespace {

// Releases a chain that this element owned (its children or its following
// siblings) one element at a time, so that a chain of any length goes
// without one nested destructor per element. An element that someone else
// still holds stops the unrolling; it loses its pointers to the elements
// that go (`pred` before it, `parent` above it and its followers).
void ReleaseChain(ComPtr<IBasic> head, IBasic* pred, IBasic* parent) {
  while (head) {
    ULONG refs = 0;
    head->GetRefCount(&refs);
    if (refs > 1) {
      // Compare the plain pointers: the element before may be gone already.
      CBasic* survivor = AsBasic(head.Get());
      if (survivor && survivor->PrevSiblingPtr() == pred) survivor->put_PrevSibling(nullptr);
      if (parent) {
        for (ComPtr<IBasic> e = head; e; e = SiblingOf(e.Get())) {
          CBasic* b = AsBasic(e.Get());
          if (b && b->ParentPtr() == parent) b->put_Parent(nullptr);
        }
      }
      return;
    }
    ComPtr<IBasic> next = SiblingOf(head.Get());
    if (next) head->put_Sibling(nullptr);
    pred = head.Get();
    head = std::move(next);  // the element before goes here, with nothing left to unroll
  }
}

// Appends s after t, the last element of its chain.
void AppendAfter(IBasic* t, IBasic* s) {
  ComPtr<IBasic> keep(s);
  t->put_Sibling(s);
  s->put_PrevSibling(t);
  s->put_Sibling(nullptr);
  s->put_Parent(ParentOf(t).Get());
}

// The stamps tree panes compare: unique in the process, so an element made
// at the address of one gone never shows the stamp its predecessor had.
std::uint64_t NextTreeStamp() {
  static std::atomic<std::uint64_t> clock{0};
  return clock.fetch_add(1, std::memory_order_relaxed) + 1;
}

// Marks, or unmarks, each element of a chain as deleted together with its
// subtree; the chain ends at the first element already in the wanted state.
void NotifyDeleteChain(ComPtr<IBasic> e) {
  while (e && !(FlagsOf(e.Get()) & elem::FlagDeleted)) {
    e->NotifyDelete(1);
    e = SiblingOf(e.Get());
  }
}
void NotifyUnDeleteChain(ComPtr<IBasic> e) {
  while (e && (FlagsOf(e.Get()) & elem::FlagDeleted)) {
    e->NotifyUnDelete(1);
    e = SiblingOf(e.Get());
  }
}

constexpr std::uint32_t kLockFree = 0, kLockHeld = 1, kLockContended = 2;

// A number of the calling thread for the element locks, never 0 and never
// given to another thread.
std::uint32_t ThreadTag() {
  static std::atomic<std::uint32_t> last{0};
  thread_local const std::uint32_t tag = [] {
    std::uint32_t t = 0;
    while (t == 0) t = last.fetch_add(1, std::memory_order_relaxed) + 1;
    return t;
  }();
  return tag;
}

}  // namespace

// --- the element lock -------------------------------------------------------------

bool ElementLock::Reenter() {
  // Only this thread ever stores its own tag here, so a match is no race.
  if (owner_.load(std::memory_order_relaxed) != ThreadTag()) return false;
  ++depth_;
  return true;
}

void ElementLock::lock() {
  if (Reenter()) return;
  std::uint32_t seen = kLockFree;
  if (!state_.compare_exchange_strong(seen, kLockHeld, std::memory_order_acquire, std::memory_order_relaxed))
    Wait(seen);
  owner_.store(ThreadTag(), std::memory_order_relaxed);
  depth_ = 1;
}

bool ElementLock::try_lock() {
  if (Reenter()) return true;
  std::uint32_t seen = kLockFree;
  if (!state_.compare_exchange_strong(seen, kLockHeld, std::memory_order_acquire, std::memory_order_relaxed))
    return false;
  owner_.store(ThreadTag(), std::memory_order_relaxed);
  depth_ = 1;
  return true;
}

void ElementLock::Wait(std::uint32_t seen) {
  // Marked as waited for, so that the holder's unlock wakes a sleeper.
  if (seen != kLockContended) seen = state_.exchange(kLockContended, std::memory_order_acquire);
  while (seen != kLockFree) {
    state_.wait(kLockContended, std::memory_order_relaxed);
    seen = state_.exchange(kLockContended, std::memory_order_acquire);
  }
}

void ElementLock::unlock() {
  if (--depth_ > 0) return;
  owner_.store(0, std::memory_order_relaxed);
  if (state_.exchange(kLockFree, std::memory_order_release) == kLockContended) state_.notify_one();
}

CBasic* AsBasic(IUnknown* p) {
  if (!p) return nullptr;
  void* self = nullptr;
  // The caller's pointer keeps it: the answer holds no reference.
  if (FAILED(p->QueryInterface(CBasic::borrowedSelfIid, &self)) || !self) return nullptr;
  return static_cast<CBasic*>(static_cast<IBasic*>(self));
}

HRESULT CBasic::QueryInterface(REFIID riid, void** ppv) {
  // AsBasic hands the constant itself: its address answers before the
  // sixteen bytes are compared.
  if (ppv && (&riid == &borrowedSelfIid || riid == borrowedSelfIid)) {
    *ppv = static_cast<IBasic*>(this);
    return S_OK;
  }
  if (ppv && riid == selfIid) {
    *ppv = static_cast<IBasic*>(this);
    AddRef();
    return S_OK;
  }
  return ComObject::QueryInterface(riid, ppv);
}

CBasic::CBasic() : treeStamp_(NextTreeStamp()) {}

HRESULT CBasic::FinalConstruct() {
  beingRead_ = false;
  return S_OK;
}

void CBasic::MarkShownChanged() {
  if (beingRead_) return;  // so is every element above it
  const std::uint64_t stamp = NextTreeStamp();
  // An element met again (a tree made into a ring by mistake) already has
  // this stamp: the walk ends there. A deleted element is in no chain of
  // its parent, which may be gone while the element waits for its undo:
  // the walk ends there too (undoing the delete moves the stamps above).
  for (CBasic* e = this; e; e = AsBasic(e->parent_)) {
    if (e->treeStamp_.exchange(stamp, std::memory_order_release) == stamp) break;
    if (e->HasFlag(elem::FlagDeleted)) break;
  }
}

HRESULT CBasic::GetTreeStamp(ULONGLONG* stamp) {
  if (!stamp) return E_POINTER;
  *stamp = ShownStamp();
  return TreeInfoFromBaseFields() ? S_OK : S_FALSE;
}

std::uint64_t CBasic::ShownStamp() { return TreeInfoFromBaseFields() ? OwnTreeStamp() : FreshShownStamp(); }

std::uint64_t CBasic::FreshShownStamp() { return NextTreeStamp(); }

std::uint64_t CBasic::MixShownStamps(std::uint64_t a, std::uint64_t b) {
  // A strong mix of the pair, so that two different pairs of stamps give
  // the same number only by a 64-bit chance.
  std::uint64_t x = a * 0x9E3779B97F4A7C15ull ^ (b + 0x632BE59BD9B4E019ull + (a << 6) + (a >> 2));
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

namespace {
thread_local std::uint64_t stillRound = 0;
}  // namespace

CBasic::StillTree::StillTree() : outer_(stillRound) {
  // A round of its own even inside another: never one an earlier while
  // used, so nothing kept then counts.
  static std::atomic<std::uint64_t> rounds{0};
  stillRound = rounds.fetch_add(1, std::memory_order_relaxed) + 1;
}

CBasic::StillTree::~StillTree() { stillRound = outer_; }

std::uint64_t CBasic::StillRound() { return stillRound; }

std::uint64_t CBasic::ShownStampOf(IBasic* element) {
  if (!element) return 0;
  CBasic* basic = AsBasic(element);
  return basic ? basic->ShownStamp() : FreshShownStamp();
}

CBasic::~CBasic() {
  // The chains released below move stamps up to here, and no further.
  parent_ = nullptr;
  // Nobody may keep a pointer to this element once it is gone: the link
  // targets forget this holder, the holders forget this element.
  if (CBasic* t = AsBasic(link_.load())) t->RemoveDependent(this);
  if (CBasic* t = AsBasic(link2_.load())) t->RemoveDependent(this);
  std::vector<CBasic*> dependents;
  {
    auto lock = LockData();
    dependents.swap(dependents_);
  }
  for (CBasic* d : dependents) d->ForgetElement(Self());
  walker_.Reset();
  document_.Reset();
  ReleaseChain(std::move(sibling_), Self(), nullptr);
  ReleaseChain(std::move(child_), nullptr, Self());
}

HRESULT CBasic::QueryExtra(REFIID riid, void** ppv) {
  for (const IID& iid : ClassInterfacesOf(ClassId())) {
    if (iid == riid) {
      // A class interface has no methods of its own: any of the object's
      // interfaces serves it.
      *ppv = GetUnknown();
      return S_OK;
    }
  }
  return E_NOINTERFACE;
}

bool CBasic::IsSameObject(IUnknown* a, IUnknown* b) {
  if (a == b) return true;
  if (!a || !b) return false;
  ComPtr<IUnknown> ua, ub;
  a->QueryInterface(IUnknown::iid, ua.PutVoid());
  b->QueryInterface(IUnknown::iid, ub.PutVoid());
  return ua.Get() == ub.Get();
}

// --- texts --------------------------------------------------------------------

std::string CBasic::Text() const {
  auto lock = LockData();
  return text_;
}
void CBasic::SetText(std::string text) {
  {
    auto lock = LockData();
    text_ = std::move(text);
  }
  MarkShownChanged();
}
std::string CBasic::Note() const {
  auto lock = LockData();
  return note_;
}
void CBasic::SetNote(std::string note) {
  {
    auto lock = LockData();
    note_ = std::move(note);
  }
  MarkShownChanged();
}
const std::string& CBasic::DefaultTextLocked() const {
  static const std::string none;
  return rare_ ? rare_->defaultText : none;
}
void CBasic::SetDefaultTextLocked(std::string text) {
  if (!rare_ && text.empty()) return;
  if (!rare_) rare_ = std::make_unique<RareTexts>();
  rare_->defaultText = std::move(text);
}
std::string CBasic::DefaultText() const {
  auto lock = LockData();
  return DefaultTextLocked();
}
void CBasic::SetDefaultText(std::string text) {
  {
    auto lock = LockData();
    SetDefaultTextLocked(std::move(text));
  }
  MarkShownChanged();
}
std::string CBasic::IniString() const {
  auto lock = LockData();
  return iniString_;
}
void CBasic::SetIniString(std::string text) {
  auto lock = LockData();
  iniString_ = std::move(text);
}
std::string CBasic::Value() const {
  auto lock = LockData();
  return value_;
}
void CBasic::SetValueText(std::string value) {
  {
    auto lock = LockData();
    value_ = std::move(value);
  }
  MarkShownChanged();
}

HRESULT CBasic::get_Text(BSTR* text) {
  return Guarded([&] { return CopyOut(Text(), text); });
}
HRESULT CBasic::put_Text(BSTR text) {
  return Guarded([&] {
    SetText(Ansi(text));
    return S_OK;
  });
}
HRESULT CBasic::get_Note(BSTR* note) {
  return Guarded([&] { return CopyOut(Note(), note); });
}
HRESULT CBasic::put_Note(BSTR note) {
  return Guarded([&] {
    SetNote(Ansi(note));
    return S_OK;
  });
}
HRESULT CBasic::get_DefaultText(BSTR* text) {
  return Guarded([&] { return CopyOut(DefaultText(), text); });
}
HRESULT CBasic::put_DefaultText(BSTR text) {
  return Guarded([&] {
    SetDefaultText(Ansi(text));
    return S_OK;
  });
}
HRESULT CBasic::get_IniString(BSTR* text) {
  return Guarded([&] { return CopyOut(IniString(), text); });
}
HRESULT CBasic::put_IniString(BSTR text) {
  return Guarded([&] {
    SetIniString(Ansi(text));
    return S_OK;
  });
}
HRESULT CBasic::get_Value(BSTR* value) {
  return Guarded([&] { return CopyOut(Value(), value); });
}
HRESULT CBasic::put_Value(BSTR value) {
  return Guarded([&] {
    SetValueText(Ansi(value));
    return S_OK;
  });
}
HRESULT CBasic::get_COM_ID(BSTR* text) {
  return Guarded([&] {
    auto lock = LockData();
    return CopyOut(rare_ ? std::string_view(rare_->comId) : std::string_view("?"), text);
  });
}
HRESULT CBasic::put_COM_ID(BSTR text) {
  return Guarded([&] {
    std::string s = Ansi(text);
    auto lock = LockData();
    if (!rare_ && s == "?") return S_OK;
    if (!rare_) rare_ = std::make_unique<RareTexts>();
    rare_->comId = std::move(s);
    return S_OK;
  });
}

// --- numbers ----------------------------------------------------------------------

namespace {
template <class T, class A>
HRESULT GetNumber(const A& field, T* out) {
  if (!out) return E_POINTER;
  *out = static_cast<T>(field.load(std::memory_order_relaxed));
  return S_OK;
}
}  // namespace

HRESULT CBasic::get_Icon(LONG* icon) { return GetNumber(icon_, icon); }
HRESULT CBasic::put_Icon(LONG icon) {
  if (StoreShown(icon_, icon)) MarkShownChanged();
  return S_OK;
}
HRESULT CBasic::get_type(LONG* type) { return GetNumber(type_, type); }
HRESULT CBasic::put_type(LONG type) {
  SetType(type);
  return S_OK;
}
HRESULT CBasic::get_flags(LONG* flags) { return GetNumber(flags_, flags); }
HRESULT CBasic::put_flags(LONG flags) {
  if (StoreShown(flags_, static_cast<ULONG>(flags))) MarkShownChanged();
  return S_OK;
}
HRESULT CBasic::get_MainType(LONG* mainType) { return GetNumber(mainType_, mainType); }
HRESULT CBasic::put_MainType(LONG mainType) {
  SetMainType(mainType);
  return S_OK;
}
HRESULT CBasic::get_HelpID(LONG* helpId) { return GetNumber(helpId_, helpId); }
HRESULT CBasic::put_HelpID(LONG helpId) {
  helpId_.store(helpId, std::memory_order_relaxed);
  return S_OK;
}
HRESULT CBasic::SetFlag(LONG flags) {
  const ULONG bits = static_cast<ULONG>(flags);
  if ((flags_.fetch_or(bits, std::memory_order_relaxed) & bits) != bits) MarkShownChanged();
  return S_OK;
}
HRESULT CBasic::ResetFlag(LONG flags) {
  const ULONG bits = static_cast<ULONG>(flags);
  if (flags_.fetch_and(~bits, std::memory_order_relaxed) & bits) MarkShownChanged();
  return S_OK;
}
HRESULT CBasic::GetID(LONG* id) { return GetNumber(id_, id); }
HRESULT CBasic::SetID(LONG id) {
  id_.store(id, std::memory_order_relaxed);
  return S_OK;
}
HRESULT CBasic::GetRefCount(ULONG* refCount) {
  if (!refCount) return E_POINTER;
  const ULONG n = AddRef();
  Release();
  *refCount = n - 1;
  return S_OK;
}
HRESULT CBasic::GetStateIcon(LONG, LONG* icon) {
  if (!icon) return E_POINTER;
  *icon = -1;
  return S_OK;
}
HRESULT CBasic::WarnBeforeDelete(BSTR*, LONG* warn) {
  if (!warn) return E_POINTER;
  *warn = 0;
  return S_OK;
}

// --- tree pointers -------------------------------------------------------------

namespace {
HRESULT HandOut(IBasic* p, IBasic** out) {
  if (!out) return E_POINTER;
  *out = p;
  if (p) p->AddRef();
  return S_OK;
}
}  // namespace

HRESULT CBasic::get_Parent(IBasic** parent) { return HandOut(parent_, parent); }
HRESULT CBasic::put_Parent(IBasic* parent) {
  parent_ = parent;
  MarkShownChanged();
  return S_OK;
}
HRESULT CBasic::get_Child(IBasic** child) { return HandOut(child_.Get(), child); }
HRESULT CBasic::put_Child(IBasic* child) {
  child_ = child;
  MarkShownChanged();
  return S_OK;
}
HRESULT CBasic::get_Sibling(IBasic** sibling) { return HandOut(sibling_.Get(), sibling); }
HRESULT CBasic::put_Sibling(IBasic* sibling) {
  sibling_ = sibling;
  MarkShownChanged();
  return S_OK;
}
HRESULT CBasic::get_PrevSibling(IBasic** prevSibling) { return HandOut(prevSibling_, prevSibling); }
HRESULT CBasic::put_PrevSibling(IBasic* prevSibling) {
  prevSibling_ = prevSibling;
  return S_OK;
}
HRESULT CBasic::get_Link(IBasic** link) { return HandOut(LinkPtr(), link); }
HRESULT CBasic::put_Link(IBasic* link) {
  StoreLink(1, link);
  return S_OK;
}
HRESULT CBasic::get_Link2(IBasic** link) { return HandOut(Link2Ptr(), link); }
HRESULT CBasic::put_Link2(IBasic* link) {
  StoreLink(2, link);
  return S_OK;
}

void CBasic::StoreLink(int which, IBasic* target) { StoreLink(which, target, AsBasic(target)); }

void CBasic::StoreLink(int which, IBasic* target, CBasic* targetBasic) {
  std::atomic<IBasic*>& field = which == 1 ? link_ : link2_;
  IBasic* old = nullptr;
  if (beingRead_) {
    old = field.load(std::memory_order_relaxed);
    field.store(target, std::memory_order_release);
  } else {
    old = field.exchange(target);
  }
  if (old == target) return;
  MarkShownChanged();
  if (CBasic* t = AsBasic(old)) t->RemoveDependent(this);
  if (targetBasic) targetBasic->AddDependent(this);
}

void CBasic::ForgetElement(IBasic* gone) {
  IBasic* expected = gone;
  bool changed = link_.compare_exchange_strong(expected, nullptr);
  expected = gone;
  changed = link2_.compare_exchange_strong(expected, nullptr) || changed;
  if (changed) MarkShownChanged();
}

void CBasic::AddDependent(CBasic* holder) {
  auto lock = LockData();
  // The heap's smallest block holds three: one allocation instead of two
  // for an element linked twice (reading a project links thousands).
  if (dependents_.empty()) dependents_.reserve(3);
  dependents_.push_back(holder);
}

void CBasic::RemoveDependent(CBasic* holder) {
  auto lock = LockData();
  auto it = std::find(dependents_.begin(), dependents_.end(), holder);
  if (it != dependents_.end()) dependents_.erase(it);
}

// --- tree operations --------------------------------------------------------------

HRESULT CBasic::InsertChild(IBasic* pChild, IBasic* pInsertBeforeChild) {
  if (!pChild) return E_POINTER;
  if (ComPtr<IBasic> first = child_) return first->InsertSibling(pChild, pInsertBeforeChild);
  child_ = pChild;
  MarkShownChanged();
  pChild->put_Parent(Self());
  return S_OK;
}

void CBasic::AttachFirstChildRead(ComPtr<IBasic> child) {
  auto& c = static_cast<CBasic&>(*child);
  child_ = std::move(child);
  MarkShownChanged();
  c.parent_ = Self();
  c.MarkShownChanged();
}

void CBasic::AttachNextRead(ComPtr<IBasic> next) {
  auto& n = static_cast<CBasic&>(*next);
  n.prevSibling_ = Self();
  n.sibling_ = nullptr;
  sibling_ = std::move(next);
  MarkShownChanged();
  n.parent_ = parent_;
  n.MarkShownChanged();
}

HRESULT CBasic::InsertSibling(IBasic* pSibling, IBasic* pInsertBeforeSibling) {
  if (!pSibling) return E_POINTER;
  ComPtr<IBasic> keep(pSibling);
  // Along the chain from here to the element to insert before, or to its end.
  ComPtr<IBasic> t(Self());
  for (;;) {
    if (pSibling == t.Get()) return E_INVALIDARG;  // would make the chain a ring
    if (IsSameObject(pInsertBeforeSibling, t.Get())) break;
    ComPtr<IBasic> next = SiblingOf(t.Get());
    if (!next) {
      AppendAfter(t.Get(), pSibling);
      return S_OK;
    }
    t = std::move(next);
  }
  ComPtr<IBasic> prev = PrevOf(t.Get());
  ComPtr<IBasic> parent = ParentOf(t.Get());
  pSibling->put_PrevSibling(prev.Get());
  pSibling->put_Sibling(t.Get());
  if (prev) prev->put_Sibling(pSibling);
  t->put_PrevSibling(pSibling);
  // A chain without a parent (a loose chain) has no first-child link to move.
  if (parent && IsSameObject(ChildOf(parent.Get()).Get(), t.Get())) parent->put_Child(pSibling);
  pSibling->put_Parent(parent.Get());
  return S_OK;
}

HRESULT CBasic::InsertSiblingAfter(IBasic* pSibling, IBasic* pInsertAfterSibling) {
  if (!pSibling) return E_POINTER;
  ComPtr<IBasic> keep(pSibling);
  ComPtr<IBasic> t(Self());
  for (;;) {
    if (pSibling == t.Get()) return E_INVALIDARG;
    if (pInsertAfterSibling == t.Get()) {
      // The last element of a chain has no next sibling to re-link; reading
      // a file attaches every element this way.
      ComPtr<IBasic> next = SiblingOf(t.Get());
      pSibling->put_PrevSibling(t.Get());
      pSibling->put_Sibling(next.Get());
      if (next) next->put_PrevSibling(pSibling);
      t->put_Sibling(pSibling);
      break;
    }
    ComPtr<IBasic> next = SiblingOf(t.Get());
    if (!next) {
      t->put_Sibling(pSibling);
      pSibling->put_PrevSibling(t.Get());
      pSibling->put_Sibling(nullptr);
      break;
    }
    t = std::move(next);
  }
  pSibling->put_Parent(ParentOf(t.Get()).Get());
  return S_OK;
}

HRESULT CBasic::Delete() {
  // The tree's reference to this element goes below; the caller's may be
  // the only other one, or there may be none.
  ComPtr<IBasic> keep(Self());
  if (HasFlag(elem::FlagDeleted) || !parent_) return E_FAIL;
  ComPtr<IBasic> parent(parent_), prev(prevSibling_), next(sibling_);
  if (IsSameObject(ChildOf(parent.Get()).Get(), Self())) parent->put_Child(next.Get());
  if (next) next->put_PrevSibling(prev.Get());
  if (prev) prev->put_Sibling(next.Get());
  prevSibling_ = nullptr;  // Parent and Sibling stay for UnDelete
  Self()->NotifyDelete(1);
  return S_OK;
}

HRESULT CBasic::NotifyDelete(LONG first) {
  if (HasFlag(elem::FlagDeleted)) return S_OK;
  flags_.fetch_or(elem::FlagDeleted, std::memory_order_relaxed);
  MarkShownChanged();
  NotifyDeleteChain(child_);
  if (first == 0) NotifyDeleteChain(sibling_);
  return S_OK;
}

HRESULT CBasic::UnDelete() {
  if (!HasFlag(elem::FlagDeleted)) return E_FAIL;
  ComPtr<IBasic> keep(Self());
  ComPtr<IBasic> parent(parent_);
  if (!parent) return E_FAIL;  // nowhere to go back to
  ComPtr<IBasic> next = std::move(sibling_);
  parent_ = nullptr;
  HRESULT hr = parent->InsertChild(Self(), next.Get());
  if (FAILED(hr)) {
    parent_ = parent.Get();
    sibling_ = next;
    return hr;
  }
  Self()->NotifyUnDelete(1);
  return S_OK;
}

HRESULT CBasic::NotifyUnDelete(LONG first) {
  if (!HasFlag(elem::FlagDeleted)) return S_OK;
  NotifyUnDeleteChain(child_);
  if (first == 0) NotifyUnDeleteChain(sibling_);
  flags_.fetch_and(~static_cast<ULONG>(elem::FlagDeleted), std::memory_order_relaxed);
  MarkShownChanged();
  return S_OK;
}

HRESULT CBasic::Remove() {
  ComPtr<IBasic> keep(Self());
  if (!parent_) return S_OK;
  ComPtr<IBasic> parent(parent_), prev(prevSibling_), next(sibling_);
  if (ChildOf(parent.Get()).Get() == Self()) parent->put_Child(next.Get());
  if (next) next->put_PrevSibling(prev.Get());
  if (prev) prev->put_Sibling(next.Get());
  parent_ = nullptr;
  prevSibling_ = nullptr;
  sibling_ = nullptr;
  return S_OK;
}

HRESULT CBasic::UnRemove() {
  ComPtr<IBasic> parent(parent_);
  if (!parent) return E_FAIL;  // the caller did not say where to
  ComPtr<IBasic> keep(Self());
  ComPtr<IBasic> next = std::move(sibling_);
  parent_ = nullptr;
  return parent->InsertChild(Self(), next.Get());
}

// --- queries over the tree --------------------------------------------------------

HRESULT CBasic::GetChildCount(LONG* count) {
  if (!count) return E_POINTER;
  LONG n = 0;
  for (ComPtr<IBasic> e = child_; e; e = SiblingOf(e.Get())) ++n;
  *count = n;
  return S_OK;
}

HRESULT CBasic::GetChildIndex(IBasic* pChild, LONG* index) {
  if (!index) return E_POINTER;
  // The chain holds each child once, nearly always by the very pointer
  // asked about: that walk asks no interfaces. Another interface of a
  // child is found by its identity.
  LONG n = 0;
  for (ComPtr<IBasic> e = child_; e; e = SiblingOf(e.Get()), ++n) {
    if (e.Get() == pChild) {
      *index = n;
      return S_OK;
    }
  }
  n = 0;
  for (ComPtr<IBasic> e = child_; e; e = SiblingOf(e.Get()), ++n) {
    if (IsSameObject(e.Get(), pChild)) break;
  }
  *index = n;
  return S_OK;
}

HRESULT CBasic::GetFirst(LONG type, IBasic** pItem) {
  if (!pItem) return E_POINTER;
  *pItem = nullptr;
  for (ComPtr<IBasic> e(Self()); e; e = ParentOf(e.Get())) {
    if (TypeOf(e.Get()) == type) {
      *pItem = e.Detach();
      break;
    }
  }
  return S_OK;
}

HRESULT CBasic::GetFirstOfTwo(LONG type1, LONG type2, IBasic** pItem) {
  if (!pItem) return E_POINTER;
  *pItem = nullptr;
  for (ComPtr<IBasic> e(Self()); e; e = ParentOf(e.Get())) {
    const LONG t = TypeOf(e.Get());
    if (t == type1 || t == type2) {
      *pItem = e.Detach();
      break;
    }
  }
  return S_OK;
}

HRESULT CBasic::GetNextSiblingType(LONG type, IBasic** pItem) {
  if (!pItem) return E_POINTER;
  *pItem = nullptr;
  for (ComPtr<IBasic> e(Self()); e; e = SiblingOf(e.Get())) {
    if (TypeOf(e.Get()) == type) {
      *pItem = e.Detach();
      break;
    }
  }
  return S_OK;
}

HRESULT CBasic::GetLevel(LONG type, LONG* level) {
  if (!level) return E_POINTER;
  *level = 0;
  LONG steps = 0;
  for (ComPtr<IBasic> a(parent_); a; a = ParentOf(a.Get()), ++steps) {
    if (TypeOf(a.Get()) == type) {
      *level = steps;
      return S_OK;
    }
  }
  *level = -1;
  return S_OK;
}

HRESULT CBasic::GetNextItem(IBasic* pStop, IBasic** pNext) {
  if (!pNext) return E_POINTER;
  IBasic* current = *pNext;
  if (child_ && child_.Get() != current) return HandOut(child_.Get(), pNext);
  if (sibling_ && sibling_.Get() != current && sibling_.Get() != pStop) return HandOut(sibling_.Get(), pNext);
  if (parent_ && Self() != pStop) return parent_->GetFirstSibling(pStop, pNext);
  *pNext = nullptr;
  return S_OK;
}

HRESULT CBasic::GetFirstSibling(IBasic* pStop, IBasic** pFirst) {
  if (!pFirst) return E_POINTER;
  *pFirst = nullptr;
  for (ComPtr<IBasic> e(Self()); e;) {
    ComPtr<IBasic> next = SiblingOf(e.Get());
    if (e.Get() == pStop || next.Get() == pStop) return S_OK;
    if (next) {
      *pFirst = next.Detach();
      return S_OK;
    }
    ComPtr<IBasic> parent = ParentOf(e.Get());
    if (!parent || parent.Get() == pStop) return S_OK;
    e = std::move(parent);
  }
  return S_OK;
}

HRESULT CBasic::SwapData(LONG flags, IBasic* pSource) {
  if (!pSource) return E_POINTER;
  return Guarded([&] {
    // The pairs still to exchange: the two elements, then pairwise their
    // first children and their next siblings, as far as both have one.
    std::vector<std::pair<ComPtr<IBasic>, ComPtr<IBasic>>> work;
    work.emplace_back(Self(), pSource);
    while (!work.empty()) {
      // Named copies, not a structured binding: the lambda below captures
      // them, which not every compiler allows for bindings yet.
      ComPtr<IBasic> a = std::move(work.back().first);
      ComPtr<IBasic> b = std::move(work.back().second);
      work.pop_back();
      kvo::com::Bstr at, ai, ad, bt, bi, bd;
      a->get_Text(at.Out());
      a->get_IniString(ai.Out());
      a->get_DefaultText(ad.Out());
      b->get_Text(bt.Out());
      b->get_IniString(bi.Out());
      b->get_DefaultText(bd.Out());
      a->put_Text(bt.Get());
      a->put_IniString(bi.Get());
      a->put_DefaultText(bd.Get());
      b->put_Text(at.Get());
      b->put_IniString(ai.Get());
      b->put_DefaultText(ad.Get());
      auto swapNumber = [&](auto get, auto put) {
        LONG x = 0, y = 0;
        (a.Get()->*get)(&x);
        (b.Get()->*get)(&y);
        (a.Get()->*put)(y);
        (b.Get()->*put)(x);
      };
      swapNumber(&IBasic::get_flags, &IBasic::put_flags);
      swapNumber(&IBasic::get_HelpID, &IBasic::put_HelpID);
      swapNumber(&IBasic::get_Icon, &IBasic::put_Icon);
      swapNumber(&IBasic::get_type, &IBasic::put_type);
      swapNumber(&IBasic::get_MainType, &IBasic::put_MainType);
      ComPtr<IBasic> as = SiblingOf(a.Get()), bs = SiblingOf(b.Get());
      if (as && bs) work.emplace_back(std::move(as), std::move(bs));
      ComPtr<IBasic> ac = ChildOf(a.Get()), bc = ChildOf(b.Get());
      if (ac && bc) work.emplace_back(std::move(ac), std::move(bc));
    }
    (void)flags;  // passed on unchanged by the exchange; no class reads it
    return S_OK;
  });
}

// --- the walk ---------------------------------------------------------------------

HRESULT CBasic::Accept(IVisitor* pVisitor, LONG* route) {
  if (!pVisitor || !route) return E_POINTER;
  return Guarded([&] {
    Walk(pVisitor, route);
    return S_OK;
  });
}

// The route is read as each element is entered and may be changed by the
// visitor; a route that is not continued ends that level. The walk keeps
// one pending element per tree level (whose following siblings are still
// to come on route 1), so a chain of any length costs no stack.
void CBasic::Walk(IVisitor* visitor, LONG* route) {
  std::vector<ComPtr<IBasic>> pending;
  ComPtr<IBasic> e(Self());
  for (;;) {
    if (e) {
      switch (*route) {
        case route::SubtreeAndFollowing:
          visitor->VisitBasic(e.Get(), route);
          pending.push_back(e);
          e = ChildOf(e.Get());
          continue;
        case route::Ancestors:
          visitor->VisitBasic(e.Get(), route);
          e = ParentOf(e.Get());
          continue;
        case route::Following:
          visitor->VisitBasic(e.Get(), route);
          e = SiblingOf(e.Get());
          continue;
        case route::Subtree:
          visitor->VisitBasic(e.Get(), route);
          *route = route::SubtreeAndFollowing;
          e = ChildOf(e.Get());
          continue;
        case route::Children:
          *route = route::Following;
          e = ChildOf(e.Get());
          continue;
        default:
          e = nullptr;
          continue;
      }
    }
    // This level is done: continue after the subtree of the element waiting above.
    if (pending.empty()) return;
    ComPtr<IBasic> p = std::move(pending.back());
    pending.pop_back();
    if (*route == route::SubtreeAndFollowing) e = SiblingOf(p.Get());
  }
}

// --- events, document, simulator -------------------------------------------------

HRESULT CBasic::Event(LONG event) {
  if (event == sysevent::MainWindowClosing) document_.Reset();
  return S_OK;
}

HRESULT CBasic::SetDocumentPtr(IUnknown* pDocument) {
  document_ = kvo::com::QueryAs<IDomaroDoc>(pDocument);
  return S_OK;
}

HRESULT CBasic::SetSimPtr(ISimulator* pSimulator) {
  simulator_.store(pSimulator, std::memory_order_release);
  return S_OK;
}

IVisitAll* CBasic::GetWalker() {
  if (!walker_) CreateServerObject(CLSID_VisitAll, IVisitAll::iid, walker_.PutVoid());
  return walker_.Get();
}

// --- tag rows -----------------------------------------------------------------------

bool CBasic::FindTagRowByType(std::size_t* row) const {
  const LONG type = Type();
  const std::uint64_t cached = rowOfType_.load(std::memory_order_relaxed);
  if (cached != kNoRow && static_cast<LONG>(cached >> 32) == type) {
    if (row) *row = static_cast<std::size_t>(cached & 0xFFFFFFFFu);
    return true;
  }
  for (std::size_t i = 0; i < tagTable_.size(); ++i) {
    if (tagTable_[i].type == type || tagTable_[i].type == 0) {
      if (row) *row = i;
      rowOfType_.store((std::uint64_t{static_cast<std::uint32_t>(type)} << 32) | i, std::memory_order_relaxed);
      return true;
    }
  }
  return false;
}

bool CBasic::FindTagRowByTag(std::string_view tag, std::size_t* row) const {
  for (std::size_t i = 0; i < tagTable_.size(); ++i) {
    if (tag == tagTable_[i].tag) {
      if (row) *row = i;
      return true;
    }
  }
  return false;
}

}  // namespace kvo::server
