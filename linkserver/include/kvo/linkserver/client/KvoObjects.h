#pragma once
// kvogate's COM objects: the pool (KVOPool, one for the process while
// anyone holds it) and the port objects (KVO, one per serial port, shared
// by every client of the port). A port object owns its port's transport
// layer, keeps a table of up to 20 clients, delivers every client's
// callbacks on a thread of the client's own, and turns the layers' codes
// into the client codes.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "kvo/com/Unknown.h"
#include "kvo/linkserver/Settings.h"
#include "kvo/linkserver/l2/PortStatus.h"

struct IKVO;
struct IKVOPool;

namespace kvo::linkserver {

class CL4;

// The client code of a code of the layers.
HRESULT MapStatus(std::uint32_t code);

struct KvoObjectsOptions {
  Settings settings = CurrentSettings();
  PortStatusTable* statusTable = &PortStatusTable::Instance();
  // Makes a port's transport layer (not started); without one, a CL4 on
  // the serial port.
  std::function<std::unique_ptr<CL4>(const Settings&)> transport;
  // How long Client_Remove waits for a client's callback thread.
  std::chrono::milliseconds callbackStopWait{500};
};

class KvoObjects : public std::enable_shared_from_this<KvoObjects> {
 public:
  static std::shared_ptr<KvoObjects> Create(KvoObjectsOptions options = {});
  ~KvoObjects();

  // The pool: one object, made at the first call and held until Shutdown.
  HRESULT GetPool(REFIID riid, void** ppv);
  // Lets the pool go (the program ends): the port objects still alive are
  // disconnected, their clients removed.
  void Shutdown();
  // A port object made directly, not through the pool: never initialised,
  // it answers every call with CommandFailed_DriverInit.
  HRESULT CreateKvo(REFIID riid, void** ppv);

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  explicit KvoObjects(KvoObjectsOptions options);
  std::unique_ptr<Impl> impl_;
};

}  // namespace kvo::linkserver
