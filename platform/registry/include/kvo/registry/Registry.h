#pragma once
// The registry: three hives stored as INI-style text files, one per hive,
// in one folder ($HALMOR_REGISTRY_DIR if set, else
// $XDG_CONFIG_HOME/halmor/registry, else ~/.config/halmor/registry).
//
// Key paths are "\"-separated as the programs write them
// ("Software\\Halmor\\KVO Server"); key and value names compare without
// ASCII case and keep the spelling they were created with. A value name ""
// is the key's default value. Strings are opaque bytes (callers decide the
// encoding; paths are UTF-8, profile texts Windows-1252); any byte
// round-trips.
//
// Every change locks the hive file, re-reads it, applies the change and
// replaces the file atomically, so several processes writing at once lose
// nothing. Reads use a cached parse that is refreshed when the file
// changes. A file that cannot be parsed is renamed aside
// ("<hive>.ini.damaged-<time>") and reported through the damage reporter;
// the hive then reads as empty and is never silently overwritten in place.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kvo::reg {

enum class Hive { ClassesRoot, CurrentUser, LocalMachine };

// Accepts "HKEY_CLASSES_ROOT"/"HKCR", "HKEY_CURRENT_USER"/"HKCU",
// "HKEY_LOCAL_MACHINE"/"HKLM" (any case).
std::optional<Hive> HiveFromName(std::string_view name);
const char* HiveName(Hive hive);  // "HKEY_CLASSES_ROOT", ...

// The folder that holds the hive files (created on first write).
std::filesystem::path Folder();
// The file of one hive in that folder.
std::filesystem::path HiveFile(Hive hive);

using Value = std::variant<std::string, std::uint32_t>;  // REG_SZ or REG_DWORD

struct NamedValue {
  std::string name;
  Value value;
};

// --- reading --------------------------------------------------------------
bool KeyExists(Hive hive, std::string_view key);
std::optional<Value> GetValue(Hive hive, std::string_view key, std::string_view name);
// A string value; a DWORD value does not answer here.
std::optional<std::string> GetString(Hive hive, std::string_view key, std::string_view name);
// A DWORD value; a string value does not answer here.
std::optional<std::uint32_t> GetDword(Hive hive, std::string_view key, std::string_view name);
// Immediate sub-keys and values of a key, in the order they were created.
std::vector<std::string> EnumKeys(Hive hive, std::string_view key);
std::vector<NamedValue> EnumValues(Hive hive, std::string_view key);

// --- writing (each call is one atomic change of the hive file) ------------
// Creating a key creates its missing parents. All return false on failure
// (a file that cannot be written, a key path that is empty).
bool CreateKey(Hive hive, std::string_view key);
bool SetString(Hive hive, std::string_view key, std::string_view name, std::string_view value);
bool SetDword(Hive hive, std::string_view key, std::string_view name, std::uint32_t value);
bool DeleteValue(Hive hive, std::string_view key, std::string_view name);
// Deletes the key with all its sub-keys (false when it does not exist).
bool DeleteTree(Hive hive, std::string_view key);
// Deletes the key only when it has neither sub-keys nor values.
bool DeleteKeyIfEmpty(Hive hive, std::string_view key);

// Several changes as one atomic update of one hive (registration writes
// many keys at once). The function edits the hive through the Editor; when
// it returns false nothing is written.
class Editor {
 public:
  virtual ~Editor() = default;
  virtual bool KeyExists(std::string_view key) const = 0;
  virtual std::optional<Value> GetValue(std::string_view key, std::string_view name) const = 0;
  virtual std::vector<std::string> EnumKeys(std::string_view key) const = 0;
  virtual std::vector<NamedValue> EnumValues(std::string_view key) const = 0;
  virtual bool CreateKey(std::string_view key) = 0;
  virtual bool SetValue(std::string_view key, std::string_view name, Value value) = 0;
  virtual bool DeleteValue(std::string_view key, std::string_view name) = 0;
  virtual bool DeleteTree(std::string_view key) = 0;
  virtual bool DeleteKeyIfEmpty(std::string_view key) = 0;
};
bool Update(Hive hive, const std::function<bool(Editor&)>& change);

// --- damage reports ------------------------------------------------------
// Called with a message naming the damaged file and where it was moved.
// The default writes the message to stderr. Returns the previous reporter.
using DamageReporter = std::function<void(const std::string& message)>;
DamageReporter SetDamageReporter(DamageReporter reporter);

// --- profile settings ------------------------------------------------------
// The class-library profile: sections below a root key of HKEY_CURRENT_USER
// ("Software\\Halmor DOMARO\\Domaro Demo"), an entry being a value of the
// section's key.
class Profile {
 public:
  explicit Profile(std::string rootKey, Hive hive = Hive::CurrentUser);
  const std::string& root() const { return root_; }

  // The stored string, or `def` when the entry is missing (a DWORD entry
  // is given as its decimal text).
  std::string GetProfileString(std::string_view section, std::string_view entry,
                               std::string_view def = {}) const;
  // The stored DWORD, or a string entry read as a decimal number (as the
  // class library does), or `def` when missing or not a number.
  int GetProfileInt(std::string_view section, std::string_view entry, int def) const;
  bool WriteProfileString(std::string_view section, std::string_view entry, std::string_view value);
  bool WriteProfileInt(std::string_view section, std::string_view entry, int value);

 private:
  std::string root_;
  Hive hive_;
};

// --- serial ports -------------------------------------------------------
// The device of serial port COM<n>: the string value "COM<n>" of
// HKEY_LOCAL_MACHINE\Software\Halmor\Ports when present, else
// "/dev/ttyS<n-1>". n < 1 gives an empty path.
std::filesystem::path PortDevice(int portNumber);
bool SetPortDevice(int portNumber, const std::filesystem::path& device);

}  // namespace kvo::reg
