#include "kvo/server/Message.h"

#include <cstdio>
#include <mutex>

#include "kvo/com/Threads.h"
#include "kvo/server/Module.h"
#include "kvo/sys/Text.h"

namespace kvo::server {

namespace {
std::mutex& HookMutex() {
  static std::mutex m;
  return m;
}
MessageHook& Hook() {
  static MessageHook hook;
  return hook;
}
int DefaultShow(const std::string& text, const std::string& caption, unsigned) {
  std::fprintf(stderr, "[%s] %s\n", kvo::sys::AnsiToUtf8(caption).c_str(), kvo::sys::AnsiToUtf8(text).c_str());
  return IdOk;
}
}  // namespace

int ShowMessage(std::string_view text, unsigned flags) {
  auto show = [text = std::string(text), flags] {
    MessageHook hook;
    {
      std::lock_guard lock(HookMutex());
      hook = Hook();
    }
    return hook ? hook(text, AppTitle(), flags) : DefaultShow(text, AppTitle(), flags);
  };
  if (kvo::com::IsMainThread()) return show();
  // Boxes belong to the main thread. A box with nothing to choose is handed
  // over without waiting, so a worker (the simulation) never waits for a
  // main thread that may be waiting for it; a question must wait for its answer.
  if ((flags & 0xF) == MbOk) {
    kvo::com::PostToMain([show] { show(); });
    return IdOk;
  }
  int answer = IdCancel;
  kvo::com::InvokeOnMain([&] { answer = show(); });
  return answer;
}

MessageHook SetMessageHook(MessageHook hook) {
  std::lock_guard lock(HookMutex());
  return std::exchange(Hook(), std::move(hook));
}

}  // namespace kvo::server
