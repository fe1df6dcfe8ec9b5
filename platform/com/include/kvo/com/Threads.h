#pragma once
// The main-thread queue, the global interface table and events.
//
// The main thread (the process's first thread) runs the user interface.
// Work for it is posted from any thread and runs there in order: the
// program's event loop pumps the queue (woken through SetMainWakeup), tests
// pump it by hand.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "kvo/com/ComPtr.h"
#include "kvo/com/Unknown.h"

namespace kvo::com {

bool IsMainThread();

// Gives the calling thread the highest scheduling priority the process may
// give it (the lowest nice value allowed); false when it could not rise.
bool RaiseThreadPriority();

// Queues fn to run on the main thread; returns at once.
void PostToMain(std::function<void()> fn);
// Runs fn on the main thread and waits until it has run; on the main thread
// it runs at once. The main thread must not be waiting for the caller.
void InvokeOnMain(const std::function<void()>& fn);
// Runs what is queued (also what the queued work posts meanwhile, up to a
// limit); returns how many ran. Main thread only.
std::size_t PumpMain();
// Pumps until pred() holds or the time is up; returns pred(). Main thread.
bool PumpMainUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout);
// Called (from any thread) whenever work is posted, so an event loop can
// wake up and pump. An empty function removes it.
void SetMainWakeup(std::function<void()> wake);

// The global interface table: a cookie for an interface pointer, so that
// another thread of the process can fetch it. The table holds a reference
// until the cookie is revoked.
class GlobalInterfaceTable {
 public:
  static GlobalInterfaceTable& Instance();
  HRESULT RegisterInterfaceInGlobal(IUnknown* unknown, REFIID riid, DWORD* cookie);
  HRESULT RevokeInterfaceFromGlobal(DWORD cookie);
  // QueryInterface of the stored pointer for riid (a new reference).
  HRESULT GetInterfaceFromGlobal(DWORD cookie, REFIID riid, void** ppv);

  template <class I>
  HRESULT Get(DWORD cookie, ComPtr<I>* out);

 private:
  GlobalInterfaceTable() = default;
};

// An event: set or not, reset by hand (manual) or by the one wait it
// releases (auto).
class Event {
 public:
  enum class Mode { Manual, Auto };
  explicit Event(Mode mode = Mode::Auto, bool initiallySet = false);
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  void Reset();
  // True when the event was set within the time-out (forever when empty);
  // an auto-reset event is reset by the wait it releases.
  bool Wait(std::optional<std::chrono::milliseconds> timeout = std::nullopt);
  bool IsSet() const;
  Mode mode() const { return mode_; }

  // Named events of this process: the same name gives the same event while
  // anyone holds it. Create opens an existing one (its mode and state stay
  // as they are).
  static std::shared_ptr<Event> Create(std::string_view name, Mode mode = Mode::Auto,
                                       bool initiallySet = false);
  // Empty when no event of that name exists.
  static std::shared_ptr<Event> Open(std::string_view name);

  // Waits until one of the events is set; returns its index (an auto-reset
  // event is reset), or -1 at the time-out.
  static int WaitAny(std::span<Event* const> events,
                     std::optional<std::chrono::milliseconds> timeout = std::nullopt);

 private:
  struct Waiter;
  bool TryTake();  // under the lock
  void Attach(Waiter* w);
  void Detach(Waiter* w);

  const Mode mode_;
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kvo::com

template <class I>
HRESULT kvo::com::GlobalInterfaceTable::Get(DWORD cookie, ComPtr<I>* out) {
  if (!out) return E_POINTER;
  return GetInterfaceFromGlobal(cookie, I::iid, out->PutVoid());
}
