#pragma once
// kvogate's side of the socket: it accepts this user's client programs,
// runs their calls on worker threads against the pool and the port
// objects, and sends the callbacks of their clients back to them. When a
// client program's connection ends, its clients are removed and the
// objects it held are released. A program that takes nothing for the send
// time limit (stopped, or hanging in a debugger) is dropped like one that
// has ended, so it holds up no other program.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace kvo::linkserver {

class KvoObjects;

class GateServer {
 public:
  struct Options {
    std::filesystem::path folder;          // the private socket folder
    std::shared_ptr<KvoObjects> objects;   // what the clients reach
    // How long a starting server waits for one that is ending.
    std::chrono::milliseconds serverLockWait{15000};
    // How long a reply or a callback may wait for room on a program's
    // connection.
    std::chrono::milliseconds sendTimeLimit{5000};
  };

  explicit GateServer(Options options);
  ~GateServer();  // Stop
  GateServer(const GateServer&) = delete;
  GateServer& operator=(const GateServer&) = delete;

  // Takes the folder's server lock and listens. False, with the reason,
  // when another server serves the folder or the socket cannot be made.
  bool Start(std::string* error = nullptr);
  // No new connections (the socket is removed) / again.
  void Suspend();
  bool Resume();
  // Ends every connection (their clients are removed, their objects
  // released) and the threads.
  void Stop();

  std::size_t ConnectionCount() const;
  // Counts accepted connections and calls: whether anything happened.
  std::uint64_t Activity() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace kvo::linkserver
