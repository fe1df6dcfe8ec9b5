// The one place through which the model reaches the dialogs above it.

#include "kvo/server/DialogProvider.h"

#include <atomic>
#include <mutex>
#include <utility>

namespace kvo::server {

namespace {
// A static inside a function exists from its first use on, so a provider can be set even while
// other static objects are being built.
std::atomic<IDialogProvider*>& Provider() {
  static std::atomic<IDialogProvider*> provider{nullptr};
  return provider;
}
std::mutex& HandlerMutex() {
  static std::mutex m;
  return m;
}
ValueDialogHandler& Handler() {
  static ValueDialogHandler handler;
  return handler;
}
}  // namespace

// Returns the previous provider, so a caller can put it back later. The pointer is merely stored,
// so the provider has to outlive its registration.
IDialogProvider* SetDialogProvider(IDialogProvider* provider) { return Provider().exchange(provider); }

IDialogProvider* DialogProvider() { return Provider().load(); }

int ShowPropertyDialog(int templateId, IBasic* element, IDomaroDoc* document) {
  IDialogProvider* provider = DialogProvider();
  return provider ? provider->ShowPropertyDialog(templateId, element, document) : -1;
}

int ShowValueDialog(ValueDialog which, IBasic* element, IDomaroDoc* document) {
  // The handler is copied under the lock and called after its release. It may thus call
  // SetValueDialogHandler itself, which would otherwise deadlock on the same mutex.
  ValueDialogHandler handler;
  {
    std::lock_guard lock(HandlerMutex());
    handler = Handler();
  }
  if (handler) return handler(which, element, document);
  IDialogProvider* provider = DialogProvider();
  return provider ? provider->ShowValueDialog(which, element, document) : -1;
}

ValueDialogHandler SetValueDialogHandler(ValueDialogHandler handler) {
  std::lock_guard lock(HandlerMutex());
  return std::exchange(Handler(), std::move(handler));
}

}  // namespace kvo::server
