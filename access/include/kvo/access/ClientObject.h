#pragma once
// A kvolink class with a client callback: Initialize keeps the callback and
// connects to the port, Uninitialize disconnects and lets the callback go.

#include <functional>
#include <mutex>

#include "kvo/access/KvoConnection.h"

namespace kvo::access {

template <class Callback, class... Interfaces>
class ClientObject : public ConnectedObject<Interfaces...> {
 protected:
  // Initialize: 0 when already initialised; otherwise the callback is kept
  // (before connecting: kvogate's first indication comes at once) and let
  // go again when the connection fails.
  HRESULT Open(LONG port, Callback* callback) {
    std::lock_guard lock(lifecycle_);
    if (initialised_) return S_OK;
    SetCallback(callback);
    const HRESULT hr = this->Connect(port);
    if (hr != S_OK) {
      SetCallback(nullptr);
      return hr;
    }
    initialised_ = true;
    return S_OK;
  }

  // Uninitialize: `stop` runs first (under the lifecycle lock), then the
  // object disconnects and lets the callback go; the result of the
  // disconnect, 0 when not initialised.
  HRESULT Close(const std::function<void()>& stop = {}) {
    std::lock_guard lock(lifecycle_);
    if (!initialised_) return S_OK;
    if (stop) stop();
    initialised_ = false;
    const HRESULT hr = this->Disconnect();
    SetCallback(nullptr);
    return hr;
  }

  kvo::com::ComPtr<Callback> ClientCallback() const {
    std::lock_guard lock(callbackMutex_);
    return callback_;
  }

  std::mutex lifecycle_;  // Initialize, Uninitialize and what must not overlap them

 private:
  void SetCallback(Callback* callback) {
    kvo::com::ComPtr<Callback> old;  // released after the lock
    std::lock_guard lock(callbackMutex_);
    old = std::exchange(callback_, kvo::com::ComPtr<Callback>(callback));
  }

  bool initialised_ = false;
  mutable std::mutex callbackMutex_;
  kvo::com::ComPtr<Callback> callback_;
};

}  // namespace kvo::access
