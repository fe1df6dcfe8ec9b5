/*
 * Checks loading, validating, writing and printing the link settings, with the registry's machine
 * hive as the store. Most tests put values under the one settings key, call the loader or writer,
 * and compare the outcome field by field through the table that SettingFields returns. The key is
 * shared state: the defaults test needs it absent, and the table test deletes it before each row.
 */
#include <gtest/gtest.h>

#include "kvo/linkserver/Settings.h"
#include "kvo/registry/Registry.h"

namespace kvo::linkserver {
namespace {

using reg::Hive;

// ASSERT_TRUE returns from this helper only, so after a failed store the calling test is marked
// failed but runs on.
void Store(const char* name, std::uint32_t value) {
  ASSERT_TRUE(reg::SetDword(Hive::LocalMachine, kSettingsKey, name, value));
}

bool Mentions(const std::vector<std::string>& warnings, const std::string& what) {
  for (const auto& w : warnings) {
    if (w.find(what) != std::string::npos) return true;
  }
  return false;
}

TEST(LinkSettingsTest, MissingKeyLeavesAllDefaults) {
  const auto loaded = LoadSettings();
  const Settings defaults;
  EXPECT_EQ(loaded.warnings, std::vector<std::string>{});
  // A setting added to or dropped from the table fails here and at the count of written values
  // below.
  ASSERT_EQ(SettingFields().size(), 13u);
  // Each table entry carries a pointer to member, so one loop compares every listed field.
  for (const auto& f : SettingFields()) EXPECT_EQ(loaded.settings.*f.member, defaults.*f.member) << f.name;
  EXPECT_EQ(defaults.PreferredBitRate, 57600);
  EXPECT_EQ(defaults.L2_RetransmissionTime, 1000);
  EXPECT_EQ(defaults.KVO_NoActivityTimeOffset, 2000);
}

TEST(LinkSettingsTest, StoredValuesAreCheckedWhereTheyMustBe) {
  // The rows show three outcomes: replaced by the default with a warning (14400 becomes 57600),
  // taken silently (115200), and taken with a warning (11 stays 11).
  struct Case {
    const char* name;
    std::uint32_t stored;
    std::int32_t expected;
    bool warned;
  } cases[] = {
      {"ProcessPriority", 48, 32, true},          // not a priority class
      {"ProcessPriority", 128, 128, false},
      {"ThreadPriority", 0xFFFFFFF1u, -15, false},  // -15 stored as a DWORD
      {"ThreadPriority", 3, 0, true},
      {"PreferredBitRate", 14400, 57600, true},
      {"PreferredBitRate", 115200, 115200, false},
      {"L2_Retransmissions", 7, 7, false},        // any value is taken
      {"L2_BackoffRetransmissions", 11, 11, true},  // taken, but reported
      {"L2_RetransmissionTime", 0, 0, true},
      {"TimeBetweenConnectAttempts", 50, 50, true},
  };
  for (const auto& c : cases) {
    // Starts each row from an absent key, so values stored by earlier rows cannot add warnings.
    reg::DeleteTree(Hive::LocalMachine, kSettingsKey);
    Store(c.name, c.stored);
    const auto loaded = LoadSettings();
    const auto* field = &SettingFields()[0];
    for (const auto& f : SettingFields()) {
      // The std::string makes this compare the text, not the two pointers.
      if (std::string(f.name) == c.name) field = &f;
    }
    EXPECT_EQ(loaded.settings.*field->member, c.expected) << c.name << " " << c.stored;
    EXPECT_EQ(Mentions(loaded.warnings, c.name), c.warned) << c.name << " " << c.stored;
  }
}

TEST(LinkSettingsTest, AStringValueIsNotADword) {
  // Digits in a string are not converted: the setting keeps its default of 5000 and the warning
  // names the value.
  ASSERT_TRUE(reg::SetString(Hive::LocalMachine, kSettingsKey, "L2_NoActivityTime", "3000"));
  const auto loaded = LoadSettings();
  EXPECT_EQ(loaded.settings.L2_NoActivityTime, 5000);
  EXPECT_TRUE(Mentions(loaded.warnings, "L2_NoActivityTime"));
}

TEST(LinkSettingsTest, ConnectParametersMustFitTwoBytes) {
  Settings s;
  // Each time fits two bytes alone; only the sum is too large. The defaults give 5000 + 2000 =
  // 7000 and pass.
  s.L2_NoActivityTime = 60000;
  s.KVO_NoActivityTimeOffset = 6000;  // 66000 > 65535
  EXPECT_TRUE(Mentions(CheckSettings(s), "connect parameters"));
  EXPECT_TRUE(CheckSettings(Settings{}).empty());
}

TEST(LinkSettingsTest, WriteRegistryWritesTheBuiltInDefaults) {
  // Differs from the default of 57600, so the test shows that existing values are overwritten.
  Store("PreferredBitRate", 19200);
  Store("L2_Retransmissions", 9);
  ASSERT_TRUE(WriteDefaultSettings());
  const Settings defaults;
  for (const auto& f : SettingFields()) {
    const auto v = reg::GetDword(Hive::LocalMachine, kSettingsKey, f.name);
    ASSERT_TRUE(v) << f.name;
    EXPECT_EQ(static_cast<std::int32_t>(*v), defaults.*f.member) << f.name;
  }
  const auto values = reg::EnumValues(Hive::LocalMachine, kSettingsKey);
  ASSERT_EQ(values.size(), 13u);
}

TEST(LinkSettingsTest, PrintFormat) {
  Settings s;
  // A negative value prints signed in decimal and as its 32-bit pattern in hex.
  s.ThreadPriority = -2;
  const std::string text = FormatSettings(s);
  const std::string head =
      "KVO Server settings:\n"
      "   ProcessPriority                    : 32 (0x20)\n"
      "   ThreadPriority                     : -2 (0xFFFFFFFE)\n"
      "   PreferredBitRate                   : 57600 (0xE100)\n";
  EXPECT_EQ(text.substr(0, head.size()), head);
  EXPECT_NE(text.find("   KVO_NoActivityTimeOffset           : 2000 (0x7D0)\n"), std::string::npos);
  // One heading line and 13 settings, each ending in a newline.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 14);
}

TEST(LinkSettingsTest, ProcessWideValues) {
  Settings s;
  s.L2_Retransmissions = 1;
  SetCurrentSettings(s);
  EXPECT_EQ(CurrentSettings().L2_Retransmissions, 1);
}

}  // namespace
}  // namespace kvo::linkserver
