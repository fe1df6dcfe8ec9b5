#pragma once
// Implementing objects: reference counting, QueryInterface over a list of
// interfaces, the module lock count that tells whether a library may be
// unloaded, and class factories. Every component of the tool set builds its
// classes from these.

#include <atomic>
#include <new>
#include <string>
#include <utility>

#include "kvo/com/ComPtr.h"
#include "kvo/com/Unknown.h"

namespace kvo::com {

// The lock count of the calling module (each shared library and each
// program has its own): live objects and class-factory locks.
class __attribute__((visibility("hidden"))) ModuleLock {
 public:
  static void Lock();
  static void Unlock();
  static long Count();
};

// The path of the calling module's file (the shared library or program
// that contains the caller), for registration.
__attribute__((visibility("hidden"))) std::string ThisModulePath();

namespace detail {
template <class First, class... Rest>
bool FindInterface(auto* self, REFIID riid, void** ppv) {
  if (InterfaceChainHas<First>(riid)) {
    *ppv = static_cast<First*>(self);
    return true;
  }
  if constexpr (sizeof...(Rest) > 0) {
    return FindInterface<Rest...>(self, riid, ppv);
  } else {
    return false;
  }
}
template <class First, class... Rest>
struct FirstOf {
  using type = First;
};
}  // namespace detail

// The root of an object's class: implements the IUnknown methods of every
// listed interface (each is answered together with its parent interfaces;
// IUnknown is answered by the first). The count starts at 0; create objects
// with MakeObject or CreateObject.
template <class... Interfaces>
class ComObject : public Interfaces... {
 public:
  using PrimaryInterface = typename detail::FirstOf<Interfaces...>::type;

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid == IUnknown::iid) {
      *ppv = static_cast<IUnknown*>(static_cast<PrimaryInterface*>(this));
    } else if (!detail::FindInterface<Interfaces...>(this, riid, ppv)) {
      HRESULT hr = QueryExtra(riid, ppv);
      if (FAILED(hr)) {
        *ppv = nullptr;
        return hr;
      }
    }
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG Release() override {
    ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) {
      // Keep the object alive through its own destruction if the destructor
      // happens to hand out and drop references.
      refs_.store(1u << 30, std::memory_order_relaxed);
      delete this;
    }
    return left;
  }

  // The identity pointer.
  IUnknown* GetUnknown() { return static_cast<IUnknown*>(static_cast<PrimaryInterface*>(this)); }

  // Second construction step, run by the factories before the object is
  // handed out; a failure destroys the object and is returned.
  virtual HRESULT FinalConstruct() { return S_OK; }

 protected:
  ComObject() { ModuleLock::Lock(); }
  // Objects that must not keep their module loaded (cached class factories).
  struct NotCounted {};
  explicit ComObject(NotCounted) : counted_(false) {}
  virtual ~ComObject() {
    if (counted_) ModuleLock::Unlock();
  }
  // Interfaces beyond the list; the answer must carry no reference yet
  // (QueryInterface adds it) and leave *ppv set.
  virtual HRESULT QueryExtra(REFIID riid, void** ppv) { return E_NOINTERFACE; }

 private:
  std::atomic<ULONG> refs_{0};
  bool counted_ = true;
};

// A class that adds interfaces to a base class built from ComObject. The
// base's interfaces keep their answers; the added ones are answered after.
template <class Base, class... Added>
class ComExtend : public Base, public Added... {
 public:
  using Base::Base;
  HRESULT QueryInterface(REFIID riid, void** ppv) override { return Base::QueryInterface(riid, ppv); }
  ULONG AddRef() override { return Base::AddRef(); }
  ULONG Release() override { return Base::Release(); }

 protected:
  HRESULT QueryExtra(REFIID riid, void** ppv) override {
    if (detail::FindInterface<Added...>(this, riid, ppv)) return S_OK;
    return Base::QueryExtra(riid, ppv);
  }
};

// Makes an object and returns the first reference (internal use: no
// FinalConstruct failure path).
template <class T, class... A>
ComPtr<T> MakeObject(A&&... args) {
  auto* p = new (std::nothrow) T(std::forward<A>(args)...);
  if (!p) return {};
  p->AddRef();
  if (FAILED(p->FinalConstruct())) {
    p->Release();
    return {};
  }
  return ComPtr<T>::Adopt(p);
}

// The creation function of a class factory: constructs, runs
// FinalConstruct, asks for riid; the half-made object is destroyed on any
// failure.
template <class T>
HRESULT CreateObject(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  auto* p = new (std::nothrow) T();
  if (!p) return E_OUTOFMEMORY;
  p->AddRef();
  HRESULT hr = p->FinalConstruct();
  if (SUCCEEDED(hr)) hr = p->QueryInterface(riid, ppv);
  p->Release();
  return hr;
}

using CreatorFn = HRESULT (*)(REFIID riid, void** ppv);

// A class factory around a creation function. Aggregation is not offered.
class __attribute__((visibility("hidden"))) ClassFactory final : public ComObject<IClassFactory> {
 public:
  explicit ClassFactory(CreatorFn create) : ComObject(NotCounted{}), create_(create) {}
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    return create_(riid, ppv);
  }
  HRESULT LockServer(BOOL lock) override {
    if (lock) {
      ModuleLock::Lock();
    } else {
      ModuleLock::Unlock();
    }
    return S_OK;
  }

 private:
  CreatorFn create_;
};

}  // namespace kvo::com
