#include "kvo/sys/Hooks.h"

#include <cstdlib>
#include <cstdio>
#include <memory>
#include <atomic>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include <unistd.h>

#include "kvo/sys/Clock.h"
#include "kvo/sys/Process.h"

namespace kvo::sys {

namespace {

void DefaultBeep(unsigned /*frequency*/, unsigned /*durationMs*/) {
  // The terminal bell, when there is a terminal to ring.
  if (::isatty(STDERR_FILENO)) {
    ssize_t ignored = ::write(STDERR_FILENO, "\a", 1);
    (void)ignored;
  }
}

void DefaultSound(const std::string& /*sound*/) {}

bool DefaultShellOpen(const std::string& target, std::function<void()> onLateFailure) {
  if (target.empty()) return false;
  // xdg-open takes no "--": a relative path that looks like an option is
  // made unambiguous.
  std::string arg = target;
  if (arg[0] == '-') arg = "./" + arg;
  // xdg-open may stay until the program it started ends: the caller does
  // not wait for it.
  std::string error;
  std::function<void(const ProcessResult&)> onExit;
  if (onLateFailure) {
    const std::uint64_t started = TickCount();
    onExit = [started, onLateFailure = std::move(onLateFailure)](const ProcessResult& result) {
      // A failure long after the start is the opened program's own end.
      if (result.exitCode != 0 && TickCount() - started <= kOpenerVerdictMs) onLateFailure();
    };
  }
  if (!StartDetached("xdg-open", {arg}, &error, {}, std::move(onExit))) {
    Trace("ShellOpen: " + error);
    return false;
  }
  return true;
}

// One mutex guards all hooks; a hook is copied out under it and called
// outside it, so a hook may install another.
std::mutex& HookMutex() {
  static std::mutex m;
  return m;
}

BeepHook& BeepSlot() {
  static BeepHook h;
  return h;
}
SoundHook& SoundSlot() {
  static SoundHook h;
  return h;
}
ShellOpenHook& ShellOpenSlot() {
  static ShellOpenHook h;
  return h;
}
TraceHook& TraceSlot() {
  static TraceHook h;
  return h;
}
// Traces are frequent: without a hook they take no lock.
std::atomic<bool> traceHooked{false};

template <typename Hook>
Hook Get(Hook& slot) {
  std::lock_guard lock(HookMutex());
  return slot;
}

template <typename Hook>
Hook Exchange(Hook& slot, Hook hook) {
  std::lock_guard lock(HookMutex());
  return std::exchange(slot, std::move(hook));
}

}  // namespace

void Beep(unsigned frequency, unsigned durationMs) {
  if (auto hook = Get(BeepSlot())) {
    hook(frequency, durationMs);
  } else {
    DefaultBeep(frequency, durationMs);
  }
}

void PlaySound(const std::string& sound) {
  if (auto hook = Get(SoundSlot())) {
    hook(sound);
  } else {
    DefaultSound(sound);
  }
}

bool ShellOpen(const std::string& target, std::function<void()> onLateFailure) {
  if (auto hook = Get(ShellOpenSlot())) return hook(target);
  return DefaultShellOpen(target, std::move(onLateFailure));
}

BeepHook SetBeepHook(BeepHook hook) { return Exchange(BeepSlot(), std::move(hook)); }
SoundHook SetSoundHook(SoundHook hook) { return Exchange(SoundSlot(), std::move(hook)); }
ShellOpenHook SetShellOpenHook(ShellOpenHook hook) { return Exchange(ShellOpenSlot(), std::move(hook)); }

TraceHook SetTraceHook(TraceHook hook) {
  std::lock_guard lock(HookMutex());
  traceHooked.store(static_cast<bool>(hook));
  return std::exchange(TraceSlot(), std::move(hook));
}

void Trace(const std::string& text) {
  if (traceHooked.load()) {
    if (auto hook = Get(TraceSlot())) return hook(text);
  }
  const char* env = std::getenv("KVO_TRACE");
  if (!env || !*env) return;
  std::string line = text;
  line.push_back('\n');
  // One write per line, so lines of several threads do not interleave.
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n <= 0) break;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace kvo::sys
