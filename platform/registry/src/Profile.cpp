// Profile settings and the serial port map, both plain values of the
// registry.

#include <cstdint>
#include <string>

#include "KeyTree.h"
#include "kvo/registry/Registry.h"

namespace kvo::reg {

namespace {

constexpr std::string_view kPortsKey = "Software\\Halmor\\Ports";

// The leading decimal number of a text, as the class library reads a
// profile entry: blanks skipped, an optional sign, then digits (anything
// after them is ignored). Arithmetic wraps at 32 bits like the DWORD the
// entry would be, so "4294967295" reads as -1, the value WriteProfileInt
// stores for -1. Empty when no digit follows.
std::optional<int> LeadingNumber(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size() || text[i] < '0' || text[i] > '9') return std::nullopt;
  std::uint32_t n = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    n = n * 10u + static_cast<std::uint32_t>(text[i] - '0');
  }
  if (negative) n = 0u - n;
  return static_cast<int>(n);
}

std::string PortName(int portNumber) { return "COM" + std::to_string(portNumber); }

// The key of a section; empty when the section names no key.
std::string SectionKey(const std::string& root, std::string_view section) {
  if (detail::SplitPath(section).empty()) return {};
  return root + "\\" + std::string(section);
}

}  // namespace

Profile::Profile(std::string rootKey, Hive hive) : root_(std::move(rootKey)), hive_(hive) {}

std::string Profile::GetProfileString(std::string_view section, std::string_view entry,
                                      std::string_view def) const {
  const std::string key = SectionKey(root_, section);
  if (key.empty()) return std::string(def);
  std::optional<Value> v = GetValue(hive_, key, entry);
  if (!v) return std::string(def);
  if (auto* s = std::get_if<std::string>(&*v)) return std::move(*s);
  return std::to_string(std::get<std::uint32_t>(*v));
}

int Profile::GetProfileInt(std::string_view section, std::string_view entry, int def) const {
  const std::string key = SectionKey(root_, section);
  if (key.empty()) return def;
  std::optional<Value> v = GetValue(hive_, key, entry);
  if (!v) return def;
  if (auto* d = std::get_if<std::uint32_t>(&*v)) return static_cast<int>(*d);
  return LeadingNumber(std::get<std::string>(*v)).value_or(def);
}

bool Profile::WriteProfileString(std::string_view section, std::string_view entry,
                                 std::string_view value) {
  const std::string key = SectionKey(root_, section);
  return !key.empty() && SetString(hive_, key, entry, value);
}

bool Profile::WriteProfileInt(std::string_view section, std::string_view entry, int value) {
  const std::string key = SectionKey(root_, section);
  return !key.empty() && SetDword(hive_, key, entry, static_cast<std::uint32_t>(value));
}

std::filesystem::path PortDevice(int portNumber) {
  if (portNumber < 1) return {};
  if (auto device = GetString(Hive::LocalMachine, kPortsKey, PortName(portNumber)); device && !device->empty()) {
    return std::filesystem::path(*device);
  }
  return std::filesystem::path("/dev/ttyS" + std::to_string(portNumber - 1));
}

bool SetPortDevice(int portNumber, const std::filesystem::path& device) {
  if (portNumber < 1) return false;
  if (device.empty()) {
    // Back to the default device: the entry goes.
    return Update(Hive::LocalMachine, [&](Editor& e) {
      e.DeleteValue(kPortsKey, PortName(portNumber));
      return true;
    });
  }
  return SetString(Hive::LocalMachine, kPortsKey, PortName(portNumber), device.string());
}

}  // namespace kvo::reg
