/*
 * Loads the link server's integer settings from the registry, checks them, and formats, prints and
 * writes back defaults. One table ties each registry name to a Settings member, and loading,
 * checking, writing and formatting all walk it. A value outside its fixed list is replaced by the
 * default, whereas one outside its range is only warned about and stays in force. Warnings travel
 * with the loaded settings until they are printed. The process-wide settings start as defaults and
 * change only when a caller sets them.
 */
#include "kvo/linkserver/Settings.h"

#include <algorithm>
#include <cstdio>
#include <initializer_list>

#include "kvo/registry/Registry.h"

namespace kvo::linkserver {

namespace {

using reg::Hive;

// Both ends are inclusive.
struct Range {
  std::int64_t low, high;
};

// The ranges the layers can work with: the back-off ranges are the ones
// the layers check when a request uses them; the times must be at least
// one 100 ms tick; retransmissions beyond 20 hold a frame for minutes.
struct Sane {
  std::int32_t Settings::*member;
  Range range;
};
// A member without an entry here gets no range check; the first three settings are tested against
// fixed lists instead.
const Sane kSane[] = {
    {&Settings::L4_BackoffRetransmissions, {0, 100}},
    {&Settings::L4_BackoffTime, {0, 10000}},
    {&Settings::L4_NoResponseFromClientTimeout, {100, 600000}},
    {&Settings::L2_BackoffRetransmissions, {0, 10}},
    {&Settings::L2_BackoffTime, {0, 10000}},
    {&Settings::L2_Retransmissions, {0, 20}},
    {&Settings::L2_RetransmissionTime, {100, 60000}},
    {&Settings::L2_NoActivityTime, {100, 60000}},
    {&Settings::TimeBetweenConnectAttempts, {100, 600000}},
    {&Settings::KVO_NoActivityTimeOffset, {0, 60000}},
};

bool OneOf(std::int32_t value, std::initializer_list<std::int32_t> accepted) {
  return std::find(accepted.begin(), accepted.end(), value) != accepted.end();
}

// The three values that are checked when read.
bool Accepted(std::int32_t Settings::*member, std::int32_t value) {
  if (member == &Settings::ProcessPriority) return OneOf(value, {32, 64, 128, 256});
  if (member == &Settings::ThreadPriority) return OneOf(value, {-15, -2, -1, 0, 1, 2, 15});
  if (member == &Settings::PreferredBitRate) return OneOf(value, {9600, 19200, 38400, 57600, 115200});
  return true;
}

// The arguments pass through C varargs, so each must match its conversion and be a plain type such
// as an integer or const char*. Text beyond 255 characters is cut off.
std::string Format(const char* fmt, auto... args) {
  char buf[256];
  std::snprintf(buf, sizeof buf, fmt, args...);
  return buf;
}

// Built on first use, so a reader that comes before any SetCurrentSettings gets the defaults.
Settings& Current() {
  static Settings settings;
  return settings;
}

}  // namespace

// The order here is also the order of warnings and of the printed list. A new setting needs a row
// here to be loaded, written or shown.
const std::vector<SettingField>& SettingFields() {
  static const std::vector<SettingField> fields = {
      {"ProcessPriority", &Settings::ProcessPriority},
      {"ThreadPriority", &Settings::ThreadPriority},
      {"PreferredBitRate", &Settings::PreferredBitRate},
      {"L4_BackoffRetransmissions", &Settings::L4_BackoffRetransmissions},
      {"L4_BackoffTime", &Settings::L4_BackoffTime},
      {"L4_NoResponseFromClientTimeout", &Settings::L4_NoResponseFromClientTimeout},
      {"L2_BackoffRetransmissions", &Settings::L2_BackoffRetransmissions},
      {"L2_BackoffTime", &Settings::L2_BackoffTime},
      {"L2_Retransmissions", &Settings::L2_Retransmissions},
      {"L2_RetransmissionTime", &Settings::L2_RetransmissionTime},
      {"L2_NoActivityTime", &Settings::L2_NoActivityTime},
      {"TimeBetweenConnectAttempts", &Settings::TimeBetweenConnectAttempts},
      {"KVO_NoActivityTimeOffset", &Settings::KVO_NoActivityTimeOffset},
  };
  return fields;
}

LoadedSettings LoadSettings() {
  LoadedSettings loaded;
  for (const auto& field : SettingFields()) {
    const auto stored = reg::GetDword(Hive::LocalMachine, kSettingsKey, field.name);
    if (!stored) {
      // A value of another type is reported; a missing one is normal.
      if (reg::GetValue(Hive::LocalMachine, kSettingsKey, field.name)) {
        // Each member is visited once, so at this point it still holds its default, which is what
        // the message prints.
        loaded.warnings.push_back(Format("%s is not a DWORD value; the default %d is used", field.name,
                                         loaded.settings.*field.member));
      }
      continue;
    }
    // The DWORD's bits are read as signed, which lets negative priorities through: 0xFFFFFFFE
    // becomes -2.
    const auto value = static_cast<std::int32_t>(*stored);
    if (!Accepted(field.member, value)) {
      loaded.warnings.push_back(Format("%s %d is not an accepted value; the default %d is used", field.name,
                                       value, loaded.settings.*field.member));
      continue;
    }
    loaded.settings.*field.member = value;
  }
  // Runs after the loop because the sum check needs both of its times loaded.
  for (auto& w : CheckSettings(loaded.settings)) loaded.warnings.push_back(std::move(w));
  return loaded;
}

std::vector<std::string> CheckSettings(const Settings& s) {
  std::vector<std::string> out;
  for (const auto& field : SettingFields()) {
    for (const auto& sane : kSane) {
      if (sane.member != field.member) continue;
      const std::int32_t v = s.*field.member;
      if (v < sane.range.low || v > sane.range.high) {
        out.push_back(Format("%s %d lies outside %lld..%lld", field.name, v,
                             static_cast<long long>(sane.range.low), static_cast<long long>(sane.range.high)));
      }
    }
  }
  // The connect parameters carry the controller's no-activity time in two
  // bytes.
  const std::int64_t t = std::int64_t{s.L2_NoActivityTime} + s.KVO_NoActivityTimeOffset;
  // Two times can each be in range and still fail together: 60000 + 6000 = 66000. The sum is taken
  // in 64 bits, so extreme stored values cannot overflow it.
  if (t < 0 || t > 65535) {
    out.push_back(Format("L2_NoActivityTime + KVO_NoActivityTimeOffset = %lld does not fit the connect "
                         "parameters (0..65535)",
                         static_cast<long long>(t)));
  }
  return out;
}

bool WriteDefaultSettings() {
  const Settings defaults;
  return reg::Update(Hive::LocalMachine, [&](reg::Editor& editor) {
    if (!editor.CreateKey(kSettingsKey)) return false;
    for (const auto& field : SettingFields()) {
      // A negative default wraps to its unsigned bit pattern, which LoadSettings turns back. The
      // first write that fails ends the loop with false.
      if (!editor.SetValue(kSettingsKey, field.name, static_cast<std::uint32_t>(defaults.*field.member))) {
        return false;
      }
    }
    return true;
  });
}

std::string FormatSettings(const Settings& s) {
  std::string text = "KVO Server settings:\n";
  for (const auto& field : SettingFields()) {
    const std::int32_t v = s.*field.member;
    // The hexadecimal form shows the stored DWORD, so -2 prints as -2 (0xFFFFFFFE).
    text += Format("   %-35s: %d (0x%X)\n", field.name, v, static_cast<unsigned>(v));
  }
  return text;
}

void PrintSettings(const LoadedSettings& loaded) {
  std::string text = FormatSettings(loaded.settings);
  for (const auto& w : loaded.warnings) text += "   Warning: " + w + "\n";
  std::fputs(text.c_str(), stderr);
}

const Settings& CurrentSettings() { return Current(); }
// Overwrites the shared object in place, so references obtained earlier from CurrentSettings see
// the new values.
void SetCurrentSettings(const Settings& settings) { Current() = settings; }

}  // namespace kvo::linkserver
