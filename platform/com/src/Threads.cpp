/*
 * Carries work and signals between threads: a queue of functions run by the main thread, a
 * process-wide table of interface pointers looked up by cookie, and events that can be waited on
 * singly or in groups. PostToMain fills the queue and PumpMain empties it, so InvokeOnMain from
 * another thread returns only if the main thread pumps. Posted work, the wake callback and
 * QueryInterface run outside the locks, as they may call back in here. WaitAny hangs one waiter on
 * several events, and Set wakes it.
 */
#include "kvo/com/Threads.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "kvo/com/ComPtr.h"

namespace kvo::com {

// ---- main-thread queue ---------------------------------------------------

namespace {
struct MainQueue {
  std::mutex mutex;
  std::condition_variable posted;
  std::deque<std::function<void()>> work;
  std::function<void()> wake;
};
MainQueue& Queue() {
  static MainQueue q;
  return q;
}
}  // namespace

bool IsMainThread() { return static_cast<pid_t>(syscall(SYS_gettid)) == getpid(); }

bool RaiseThreadPriority() {
  // On Linux a nice value belongs to the thread. The lowest one allowed
  // depends on the privileges and the nice limit: the first that takes.
  const auto thread = static_cast<id_t>(syscall(SYS_gettid));
  // A nice value of -1 is a legal result of getpriority, so only errno tells an error from it.
  errno = 0;
  const int current = ::getpriority(PRIO_PROCESS, thread);
  if (errno != 0) return false;
  for (int nice = -20; nice < current; ++nice) {
    if (::setpriority(PRIO_PROCESS, thread, nice) == 0) return true;
  }
  return false;
}

void PostToMain(std::function<void()> fn) {
  auto& q = Queue();
  std::function<void()> wake;
  {
    std::lock_guard lock(q.mutex);
    q.work.push_back(std::move(fn));
    // Copied under the lock and called after it, so the callback may itself post or pump without a
    // deadlock on this mutex.
    wake = q.wake;
  }
  q.posted.notify_all();
  if (wake) wake();
}

void InvokeOnMain(const std::function<void()>& fn) {
  if (IsMainThread()) {
    fn();
    return;
  }
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::exception_ptr error;
  PostToMain([&] {
    try {
      fn();
    } catch (...) {
      error = std::current_exception();
    }
    // Everything captured lives on the waiting thread's stack. Notifying with the lock held keeps
    // that thread from returning, and destroying cv, before notify_all is done.
    std::lock_guard lock(m);
    done = true;
    cv.notify_all();
  });
  std::unique_lock lock(m);
  cv.wait(lock, [&] { return done; });
  if (error) std::rethrow_exception(error);
}

std::size_t PumpMain() {
  auto& q = Queue();
  std::size_t ran = 0;
  // Work that posts more work is followed for a few rounds only, so a task
  // that re-posts itself cannot hold the caller forever.
  for (int round = 0; round < 16; ++round) {
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard lock(q.mutex);
      // The whole queue is taken in one swap, so work runs unlocked and may post. What it posts
      // lands in the next round, and after 16 rounds stays queued for the next call.
      batch.swap(q.work);
    }
    if (batch.empty()) break;
    for (auto& fn : batch) {
      fn();
      ++ran;
    }
  }
  return ran;
}

bool PumpMainUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  auto& q = Queue();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    PumpMain();
    if (pred()) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    std::unique_lock lock(q.mutex);
    // The wait is cut to 5 ms because pred may turn true through something that posts no work.
    // With a timeout of 0 the queue is pumped and pred tested just once.
    q.posted.wait_for(lock, std::min<std::chrono::steady_clock::duration>(deadline - now, std::chrono::milliseconds(5)),
                      [&] { return !q.work.empty(); });
  }
}

void SetMainWakeup(std::function<void()> wake) {
  auto& q = Queue();
  std::lock_guard lock(q.mutex);
  q.wake = std::move(wake);
}

// ---- global interface table ----------------------------------------------

namespace {
struct GitState {
  std::mutex mutex;
  DWORD next = 1;
  std::unordered_map<DWORD, ComPtr<IUnknown>> entries;
};
GitState& Git() {
  static GitState g;
  return g;
}
}  // namespace

GlobalInterfaceTable& GlobalInterfaceTable::Instance() {
  static GlobalInterfaceTable table;
  return table;
}

HRESULT GlobalInterfaceTable::RegisterInterfaceInGlobal(IUnknown* unknown, REFIID riid, DWORD* cookie) {
  if (!unknown || !cookie) return E_INVALIDARG;
  *cookie = 0;
  ComPtr<IUnknown> stored;
  HRESULT hr = unknown->QueryInterface(riid, stored.PutVoid());
  if (FAILED(hr)) return hr;
  auto& g = Git();
  std::lock_guard lock(g.mutex);
  DWORD c = g.next++;
  // Cookie 0 is never handed out, also after the counter wraps, so it can stand for no
  // registration.
  if (g.next == 0) g.next = 1;
  g.entries.emplace(c, std::move(stored));
  *cookie = c;
  return S_OK;
}

HRESULT GlobalInterfaceTable::RevokeInterfaceFromGlobal(DWORD cookie) {
  ComPtr<IUnknown> released;
  auto& g = Git();
  {
    std::lock_guard lock(g.mutex);
    auto it = g.entries.find(cookie);
    if (it == g.entries.end()) return E_INVALIDARG;
    released = std::move(it->second);
    g.entries.erase(it);
  }
  return S_OK;  // the reference goes outside the lock
}

HRESULT GlobalInterfaceTable::GetInterfaceFromGlobal(DWORD cookie, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // This second reference keeps the object alive when another thread revokes the cookie between
  // the unlock and QueryInterface.
  ComPtr<IUnknown> p;
  auto& g = Git();
  {
    std::lock_guard lock(g.mutex);
    auto it = g.entries.find(cookie);
    if (it == g.entries.end()) return E_INVALIDARG;
    p = it->second;
  }
  return p->QueryInterface(riid, ppv);
}

// ---- events ---------------------------------------------------------------

struct Event::Waiter {
  std::mutex mutex;
  std::condition_variable cv;
  bool signaled = false;
};

struct Event::State {
  std::mutex mutex;
  std::condition_variable cv;
  bool set = false;
  std::vector<Waiter*> waiters;
};

Event::Event(Mode mode, bool initiallySet) : mode_(mode), state_(std::make_unique<State>()) {
  state_->set = initiallySet;
}

Event::~Event() = default;

void Event::Set() {
  std::vector<Waiter*> waiters;
  {
    std::lock_guard lock(state_->mutex);
    state_->set = true;
    waiters = state_->waiters;
    // Waiters of WaitAny are told while the state lock is held, so none of
    // them can detach and go away in between.
    for (Waiter* w : waiters) {
      std::lock_guard wl(w->mutex);
      w->signaled = true;
      w->cv.notify_all();
    }
  }
  if (mode_ == Mode::Manual) {
    state_->cv.notify_all();
  } else {
    // An automatic event lets one waiter through, so waking one is enough. If a WaitAny call took
    // the event first, the woken thread finds it clear and sleeps again.
    state_->cv.notify_one();
  }
}

void Event::Reset() {
  std::lock_guard lock(state_->mutex);
  state_->set = false;
}

bool Event::IsSet() const {
  std::lock_guard lock(state_->mutex);
  return state_->set;
}

// The caller must hold the state mutex. Manual events stay set; an automatic one is cleared by its
// taker, so two Sets with no wait in between satisfy only one wait.
bool Event::TryTake() {
  if (!state_->set) return false;
  if (mode_ == Mode::Auto) state_->set = false;
  return true;
}

bool Event::Wait(std::optional<std::chrono::milliseconds> timeout) {
  std::unique_lock lock(state_->mutex);
  auto isSet = [&] { return state_->set; };
  if (timeout) {
    if (!state_->cv.wait_for(lock, *timeout, isSet)) return false;
  } else {
    state_->cv.wait(lock, isSet);
  }
  TryTake();
  return true;
}

// Called with the state mutex held, in the same locked step as the failed TryTake, so no Set can
// slip in between. Detach takes the mutex itself.
void Event::Attach(Waiter* w) { state_->waiters.push_back(w); }

void Event::Detach(Waiter* w) {
  std::lock_guard lock(state_->mutex);
  std::erase(state_->waiters, w);
}

int Event::WaitAny(std::span<Event* const> events, std::optional<std::chrono::milliseconds> timeout) {
  Waiter waiter;
  std::size_t attached = 0;
  auto detachAll = [&] {
    for (std::size_t i = 0; i < attached; ++i) events[i]->Detach(&waiter);
  };
  int ready = -1;
  for (std::size_t i = 0; i < events.size() && ready < 0; ++i) {
    std::lock_guard lock(events[i]->state_->mutex);
    if (events[i]->TryTake()) {
      ready = static_cast<int>(i);
    } else {
      events[i]->Attach(&waiter);
      attached = i + 1;
    }
  }
  if (ready >= 0) {
    // The waiter is on this stack frame, so each return has to detach it first, or Set would use a
    // dangling pointer.
    detachAll();
    return ready;
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout.value_or(std::chrono::milliseconds(0));
  for (;;) {
    {
      std::unique_lock wl(waiter.mutex);
      auto signaled = [&] { return waiter.signaled; };
      if (timeout) {
        waiter.cv.wait_until(wl, deadline, signaled);
      } else {
        waiter.cv.wait(wl, signaled);
      }
      // Cleared before the events are checked: a Set that comes after a check then raises the flag
      // again, and the next wait returns at once.
      waiter.signaled = false;
    }
    // Look at every event, also after a time-out: a Set may have raced it.
    int found = -1;
    for (std::size_t i = 0; i < events.size() && found < 0; ++i) {
      std::lock_guard lock(events[i]->state_->mutex);
      if (events[i]->TryTake()) found = static_cast<int>(i);
    }
    // Finding nothing before the deadline means that another thread took or reset the event first,
    // so the wait starts over.
    if (found >= 0 || (timeout && std::chrono::steady_clock::now() >= deadline)) {
      detachAll();
      return found;
    }
  }
}

namespace {
struct NamedEvents {
  std::mutex mutex;
  // Weak references: the table finds an event but does not keep it alive.
  std::map<std::string, std::weak_ptr<Event>, std::less<>> byName;
};
NamedEvents& Named() {
  static NamedEvents n;
  return n;
}
}  // namespace

std::shared_ptr<Event> Event::Create(std::string_view name, Mode mode, bool initiallySet) {
  auto& n = Named();
  std::lock_guard lock(n.mutex);
  auto it = n.byName.find(name);
  if (it != n.byName.end()) {
    // An existing event is returned as it is; mode and initiallySet of this call are ignored.
    if (auto existing = it->second.lock()) return existing;
  }
  auto created = std::make_shared<Event>(mode, initiallySet);
  n.byName[std::string(name)] = created;
  // Drop names whose events are gone, so the map does not grow forever.
  std::erase_if(n.byName, [](const auto& entry) { return entry.second.expired(); });
  return created;
}

std::shared_ptr<Event> Event::Open(std::string_view name) {
  auto& n = Named();
  std::lock_guard lock(n.mutex);
  auto it = n.byName.find(name);
  return it == n.byName.end() ? nullptr : it->second.lock();
}

}  // namespace kvo::com
