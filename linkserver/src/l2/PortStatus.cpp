/*
 * Keeps one status entry per port in a table shared by the whole process. Setters and readers lock
 * the same mutex, and Get hands out a copy, so a caller never holds a reference into the table. A
 * port outside the range is ignored by the setters and reads as a default entry.
 */
#include "kvo/linkserver/l2/PortStatus.h"

namespace kvo::linkserver {

namespace {
bool Valid(int port) { return port >= 0 && port < PortStatusTable::kPorts; }
}  // namespace

PortStatusTable& PortStatusTable::Instance() {
  static PortStatusTable table;
  return table;
}

PortStatusEntry PortStatusTable::Get(int port) const {
  if (!Valid(port)) return {};
  std::lock_guard lock(mutex_);
  return entries_[port];
}

void PortStatusTable::SetInUse(int port, bool inUse) {
  if (!Valid(port)) return;
  std::lock_guard lock(mutex_);
  entries_[port].inUse = inUse ? 1 : 0;
}

void PortStatusTable::SetLinkUp(int port, bool up) {
  if (!Valid(port)) return;
  std::lock_guard lock(mutex_);
  entries_[port].linkUp = up ? 1 : 0;
}

void PortStatusTable::SetControllerInfo(int port, const ControllerInfo& info) {
  if (!Valid(port)) return;
  std::lock_guard lock(mutex_);
  entries_[port].info = info;
}

void PortStatusTable::AddClients(int port, int delta) {
  if (!Valid(port)) return;
  std::lock_guard lock(mutex_);
  // The sum is formed in signed 64 bits so that a negative delta subtracts: 3 clients and -1 give
  // 2.
  entries_[port].clientCount = static_cast<std::uint32_t>(static_cast<std::int64_t>(entries_[port].clientCount) + delta);
}

void PortStatusTable::Clear(int port) {
  if (!Valid(port)) return;
  std::lock_guard lock(mutex_);
  entries_[port] = {};
}

}  // namespace kvo::linkserver
