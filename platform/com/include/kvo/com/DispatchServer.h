#pragma once
// A local server's side of automation objects: it listens on a socket of
// its private folder, accepts this user's client programs, makes objects of
// the classes the process registered (CoRegisterClassObject) and answers
// their IDispatch calls (kvo/com/DispatchWire.h). When a client program's
// connection ends, the objects it held are released. Calls, releases and
// the ends of connections run through `run` (the editor runs them on its
// main thread).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kvo/com/Guid.h"

namespace kvo::com {

class DispatchServer {
 public:
  struct Options {
    std::filesystem::path socket;
    // The interfaces of the served objects that are dispatch interfaces
    // (nothing but the IDispatch methods): what clients may ask for.
    std::vector<IID> dispatchInterfaces;
    // Runs a call, a release or the end of a connection; empty: on the
    // connection's own thread.
    std::function<void(const std::function<void()>&)> run;
    // One client program only: the socket is withdrawn once it connected.
    bool singleClient = true;
    // Through `run`, once the last connection has ended.
    std::function<void()> lastClientGone;
    // How long a reply may wait for room on a client's connection.
    std::chrono::milliseconds sendTimeLimit{5000};
  };

  explicit DispatchServer(Options options);
  ~DispatchServer();  // Stop
  DispatchServer(const DispatchServer&) = delete;
  DispatchServer& operator=(const DispatchServer&) = delete;

  // Listens; false, with the reason, when the socket cannot be made.
  bool Start(std::string* error = nullptr);
  // Ends every connection (releasing what it held) and the threads. On the
  // main thread it keeps the main-thread queue going meanwhile, so that
  // work a connection waits for there still runs.
  void Stop();

  // Connections accepted so far, and those still open.
  std::size_t Accepted() const;
  std::size_t Open() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace kvo::com
