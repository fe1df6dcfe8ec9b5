#pragma once
// kvogate's settings: thirteen DWORD values under HKEY_LOCAL_MACHINE
// "Software\Halmor\KVO Server", read once at start before any other thread
// runs and only read afterwards. Times are milliseconds.

#include <cstdint>
#include <string>
#include <vector>

namespace kvo::linkserver {

inline constexpr char kSettingsKey[] = "Software\\Halmor\\KVO Server";

struct Settings {
  std::int32_t ProcessPriority = 32;  // 32 normal, 64 idle, 128 high, 256 realtime class
  std::int32_t ThreadPriority = 0;    // read, checked and printed; no thread uses it
  std::int32_t PreferredBitRate = 57600;
  std::int32_t L4_BackoffRetransmissions = 5;
  std::int32_t L4_BackoffTime = 500;
  std::int32_t L4_NoResponseFromClientTimeout = 5000;
  std::int32_t L2_BackoffRetransmissions = 5;
  std::int32_t L2_BackoffTime = 500;
  std::int32_t L2_Retransmissions = 3;
  std::int32_t L2_RetransmissionTime = 1000;
  std::int32_t L2_NoActivityTime = 5000;
  std::int32_t TimeBetweenConnectAttempts = 1000;
  std::int32_t KVO_NoActivityTimeOffset = 2000;
};

// One setting: its registry name and where it lives in Settings, in the
// order of reading, printing and writing.
struct SettingField {
  const char* name;
  std::int32_t Settings::*member;
};
const std::vector<SettingField>& SettingFields();

struct LoadedSettings {
  Settings settings;
  // Stored values that were not taken, and values taken that lie outside
  // a range the link server can work with; one line each.
  std::vector<std::string> warnings;
};

// Reads the key. A value that is missing, not a DWORD, or (for
// ProcessPriority, ThreadPriority and PreferredBitRate) not one of the
// accepted values leaves its default.
LoadedSettings LoadSettings();

// The ranges the link server works in: values outside them are used as
// stored but reported.
std::vector<std::string> CheckSettings(const Settings& settings);

// "WriteRegistry": writes the thirteen built-in defaults (not the values
// in effect) into the key, creating it when missing. False when the key
// cannot be written.
bool WriteDefaultSettings();

// "KVO Server settings:\n" and one line per value,
// "   %-35s: %d (0x%X)\n".
std::string FormatSettings(const Settings& settings);

// Writes FormatSettings and the warnings to the debug output (stderr).
void PrintSettings(const LoadedSettings& loaded);

// The values in effect for the whole process. Set once at start, before
// any layer thread runs; the defaults until then.
const Settings& CurrentSettings();
void SetCurrentSettings(const Settings& settings);

}  // namespace kvo::linkserver
