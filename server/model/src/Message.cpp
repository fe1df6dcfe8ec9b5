#include "kvo/server/Message.h"

#include <cstdio>
#include <mutex>

#include "kvo/com/Threads.h"
#include "kvo/server/DialogProvider.h"
#include "kvo/server/Module.h"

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
// The provider's box: the user-interface layer's, which hands a box of
// another thread over to the main thread itself. Without one nobody can
// answer: the text goes to stderr and the box answers its first button,
// as the user-interface layer's box does without a display.
int DefaultShow(const std::string& text, const std::string& caption, unsigned flags) {
  if (IDialogProvider* provider = DialogProvider()) return provider->ShowMessageBox(text, caption, flags);
  std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
  const unsigned buttons = flags & 0xF;
  return buttons == MbYesNo || buttons == MbYesNoCancel ? IdYes : IdOk;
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
  bool hooked;
  {
    std::lock_guard lock(HookMutex());
    hooked = static_cast<bool>(Hook());
  }
  // The provider's box (the user-interface layer's) hands a question to the
  // main thread itself and gives up (with the box's default answer) when the
  // main thread does not take it up, where a plain wait could deadlock both
  // threads.
  if (!hooked) return DefaultShow(std::string(text), AppTitle(), flags);
  int answer = IdCancel;
  kvo::com::InvokeOnMain([&] { answer = show(); });
  return answer;
}

MessageHook SetMessageHook(MessageHook hook) {
  std::lock_guard lock(HookMutex());
  return std::exchange(Hook(), std::move(hook));
}

}  // namespace kvo::server
