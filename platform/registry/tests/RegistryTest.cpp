// Keys, values, enumeration, batches, profile settings and the port map.

#include <stdexcept>
#include <thread>

#include <gmock/gmock.h>

#include "RegistryFixture.h"

namespace kvo::reg::test {
namespace {

using ::testing::ElementsAre;

// Drives the registry's public functions against real hive files in a temporary folder that the
// fixture sets through the environment. Many tests check the same facts twice, first when the
// cache may answer and again after ForgetCache, so that both the tree in memory and the text on
// disk are covered. Update runs a batch of edits through an Editor and keeps or drops them
// together. Profile and the port map are thin layers over the same keys, so their tests also read
// the stored values with the plain getters.
constexpr Hive kCU = Hive::CurrentUser;

// Keeps the order of the enumeration, which the callers compare as well as the names.
std::vector<std::string> Names(const std::vector<NamedValue>& values) {
  std::vector<std::string> out;
  for (const auto& v : values) out.push_back(v.name);
  return out;
}

std::string AllBytes() {
  std::string s;
  // The counter is an int because an unsigned char could never pass 255 and end the loop. NUL is
  // left to a case of its own.
  for (int b = 1; b <= 255; ++b) s += static_cast<char>(b);
  return s;
}

// The name is used as the value name itself, so it must be unique without regard to ASCII case; a
// repeat would replace the earlier value and upset the count.
struct ValueCase {
  std::string name;
  Value value;
};

// Names and data that the file must escape or could misread.
std::vector<ValueCase> ValueCases() {
  using namespace std::string_literals;
  // The order counts, since the check pairs the cases with the enumeration by position. The empty
  // name and "@" must stay two values although the file writes the default value as "@". The s
  // suffix keeps the NUL in "a\0b", and the split literal after \xF8 stops the hex escape from
  // taking in the "be" that follows.
  return {
      {"every byte", AllBytes()},
      {"empty", ""s},
      {"quotes", "\"quoted\" and \"\""s},
      {"backslashes", "\\\\server\\share\\"s},
      {"line ends", "a\nb\r\nc\r"s},
      {"ini characters", "=;[Section]#@"s},
      {"blanks at the ends", "  padded\t "s},
      {"looks like a dword", "dword:00000001"s},
      {"nul inside", "a\0b"s},
      {"Windows-1252 text", "K\xF8" "benhavn \x80"s},
      {"dword zero", std::uint32_t{0}},
      {"dword max", std::uint32_t{0xFFFFFFFF}},
      {"", ""s},  // the default value
      {"@", "a value named @"s},
      {"name=with=equals", "x"s},
      {" name with blanks ", "x"s},
      {";starts like a comment", "x"s},
      {"[starts like a section]", "x"s},
      {"#hash", "x"s},
      {"quote\"and\\backslash", "x"s},
      {"control\x01\n\x7F", "x"s},
      {"{1A2B3C4D-0000-0000-C000-000000000046}", "x"s},
      {"\xE6\xF8\xE5", "x"s},
  };
}

TEST_F(RegistryTest, ValuesRoundTripThroughTheFile) {
  const std::string key = "Software\\Halmor\\Round Trip";
  const std::vector<ValueCase> cases = ValueCases();
  for (const auto& c : cases) {
    // A value that is not a string must be a dword; std::get throws for anything else, so a
    // further type could not slip through unwritten.
    if (auto* s = std::get_if<std::string>(&c.value)) {
      ASSERT_TRUE(SetString(kCU, key, c.name, *s)) << c.name;
    } else {
      ASSERT_TRUE(SetDword(kCU, key, c.name, std::get<std::uint32_t>(c.value))) << c.name;
    }
  }

  auto check = [&](const char* when) {
    const auto values = EnumValues(kCU, key);
    // The loop indexes cases by position in values, so the sizes must agree first. A failed ASSERT
    // leaves only this lambda, and the test goes on to its next step.
    ASSERT_EQ(values.size(), cases.size()) << when;
    for (std::size_t i = 0; i < values.size(); ++i) {
      const auto& c = cases[i];
      EXPECT_EQ(values[i].name, c.name) << when;
      EXPECT_EQ(values[i].value, c.value) << when << ": " << c.name;
      EXPECT_EQ(GetValue(kCU, key, c.name), std::optional<Value>(c.value)) << when << ": " << c.name;
    }
  };
  check("from the cache");
  ForgetCache(kCU);
  check("read from the file");

  // Every byte that could break a line was escaped.
  for (char c : ReadBytes(HiveFile(kCU))) {
    // Where char is signed, a byte such as 0xE6 is negative and would fail the comparison with
    // 0x20.
    const auto u = static_cast<unsigned char>(c);
    // LF is the only control byte allowed raw, so the CR in the data has to be there as an escape.
    EXPECT_TRUE(c == '\n' || (u >= 0x20 && u != 0x7F)) << "raw byte " << int(u) << " in the file";
  }
}

TEST_F(RegistryTest, KeyNamesRoundTripThroughTheFile) {
  // None of the names holds a backslash, because that would split it into two keys. The brackets,
  // the quote, the control byte and the outer blanks are what a section line could misread.
  const std::vector<std::string> names = {
      "{1A2B3C4D-5E6F-7081-92A3-B4C5D6E7F809}", "with spaces", "dots.in.it", "]bracket]",
      "\"starts with a quote", "[brackets]", "control\x01" "byte", "caf\xE9", " padded "};
  for (const auto& n : names) ASSERT_TRUE(CreateKey(kCU, "Root\\" + n)) << n;
  ASSERT_TRUE(SetString(kCU, "Root\\" + names[0], "v", "under the first"));

  ForgetCache(kCU);
  EXPECT_EQ(EnumKeys(kCU, "Root"), names);
  EXPECT_EQ(GetString(kCU, "Root\\" + names[0], "v"), "under the first");
  // A child under any of these would mean that its name had been split into levels or had taken in
  // a neighbour.
  for (const auto& n : names) EXPECT_TRUE(EnumKeys(kCU, "Root\\" + n).empty()) << n;
}

TEST_F(RegistryTest, NamesIgnoreAsciiCaseAndKeepTheirFirstSpelling) {
  ASSERT_TRUE(SetString(kCU, "Software\\Halmor", "Port", "COM1"));
  // Finds the key and value made one line above: the data becomes COM2 while the names stay
  // "Halmor" and "Port".
  ASSERT_TRUE(SetString(kCU, "SOFTWARE\\halmor", "PORT", "COM2"));
  ASSERT_TRUE(SetDword(kCU, "software\\HALMOR\\Sub", "Count", 1));

  EXPECT_THAT(EnumKeys(kCU, ""), ElementsAre("Software"));
  EXPECT_THAT(EnumKeys(kCU, "software"), ElementsAre("Halmor"));
  const auto values = EnumValues(kCU, "sOfTwArE\\hAlMoR");
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values[0].name, "Port");
  EXPECT_EQ(values[0].value, Value(std::string("COM2")));
  EXPECT_EQ(GetDword(kCU, "SOFTWARE\\HALMOR\\SUB", "COUNT"), 1u);

  // Only ASCII folds: Windows-1252 letters with and without case differ.
  ASSERT_TRUE(CreateKey(kCU, "Caf\xC9"));
  // C and c fold together, so only the last byte keeps this key apart from the one before. 0xC9
  // and 0xE9 differ by 0x20 like an ASCII pair, yet must not fold.
  ASSERT_TRUE(CreateKey(kCU, "caf\xE9"));
  EXPECT_THAT(EnumKeys(kCU, ""), ElementsAre("Software", "Caf\xC9", "caf\xE9"));
}

TEST_F(RegistryTest, TypedGettersAnswerOnlyForTheirType) {
  ASSERT_TRUE(SetString(kCU, "K", "s", "10"));
  ASSERT_TRUE(SetDword(kCU, "K", "d", 10));
  EXPECT_EQ(GetString(kCU, "K", "s"), "10");
  // The text "10" is not converted to a number here; only Profile::GetProfileInt reads numbers out
  // of strings.
  EXPECT_EQ(GetDword(kCU, "K", "s"), std::nullopt);
  EXPECT_EQ(GetDword(kCU, "K", "d"), 10u);
  EXPECT_EQ(GetString(kCU, "K", "d"), std::nullopt);
  EXPECT_EQ(GetValue(kCU, "K", "missing"), std::nullopt);
  EXPECT_EQ(GetValue(kCU, "Missing", "s"), std::nullopt);
  // Changing the type of a value replaces it in its place.
  ASSERT_TRUE(SetDword(kCU, "K", "S", 3));
  // The write to "S" found "s", so its spelling and its place before "d" both stay.
  EXPECT_THAT(Names(EnumValues(kCU, "K")), ElementsAre("s", "d"));
  EXPECT_EQ(GetDword(kCU, "K", "s"), 3u);
}

// Long enough that lookups go through the index, not a plain search.
TEST_F(RegistryTest, EnumerationKeepsCreationOrderThroughDeletes) {
  // These lists are the model: each change to the registry is repeated on them, and the
  // enumerations must equal them at the end.
  std::vector<std::string> keys, values;
  // Counting down makes the creation order differ from a sorted one, so an enumeration that sorted
  // its names would fail.
  for (int i = 19; i >= 0; --i) {
    keys.push_back("Key" + std::to_string(i));
    values.push_back("v" + std::to_string(i));
    ASSERT_TRUE(CreateKey(kCU, "P\\" + keys.back()));
    ASSERT_TRUE(SetString(kCU, "P", values.back(), "old"));
  }
  // 19 was made first and the others lie in the middle, so entries after each gap move up. The
  // upper-case names also send the deletes through the lookup without case.
  for (const char* gone : {"10", "3", "17", "19"}) {
    ASSERT_TRUE(DeleteTree(kCU, std::string("P\\KEY") + gone));
    ASSERT_TRUE(DeleteValue(kCU, "P", std::string("V") + gone));
    std::erase(keys, std::string("Key") + gone);
    std::erase(values, std::string("v") + gone);
  }
  // After deletes in the middle, every later name is still found (and
  // replaced in place, not added again).
  for (int i = 0; i < 19; ++i) {
    // With 19 outside the loop, these three are the other deleted numbers; writing to them would
    // create them again.
    if (i == 10 || i == 3 || i == 17) continue;
    ASSERT_TRUE(SetString(kCU, "P", "V" + std::to_string(i), "new " + std::to_string(i)));
    ASSERT_TRUE(CreateKey(kCU, "P\\key" + std::to_string(i) + "\\below"));
  }
  // A key made again after its delete goes to the end, not back to its old place.
  ASSERT_TRUE(CreateKey(kCU, "P\\Key3"));
  keys.push_back("Key3");

  for (const char* when : {"cached", "from the file"}) {
    EXPECT_EQ(EnumKeys(kCU, "P"), keys) << when;
    EXPECT_EQ(Names(EnumValues(kCU, "P")), values) << when;
    EXPECT_EQ(GetString(kCU, "P", "v0"), "new 0") << when;
    EXPECT_EQ(GetString(kCU, "P", "v18"), "new 18") << when;
    EXPECT_THAT(EnumKeys(kCU, "P\\Key0"), ElementsAre("below")) << when;
    // The loop above gave "below" to the surviving keys but skipped 3, so a child here would mean
    // that a lookup had reached the wrong key.
    EXPECT_TRUE(EnumKeys(kCU, "P\\Key3").empty()) << when;
    // Makes the second pass parse the file; the first one may be answered from the cache.
    ForgetCache(kCU);
  }
}

TEST_F(RegistryTest, KeyPathsCollapseSeparatorsAndTheEmptyPathIsTheRoot) {
  ASSERT_TRUE(CreateKey(kCU, "\\A\\\\B\\"));
  EXPECT_TRUE(KeyExists(kCU, "A\\B"));
  EXPECT_TRUE(KeyExists(kCU, "\\a\\b\\\\"));
  EXPECT_THAT(EnumKeys(kCU, "A"), ElementsAre("B"));
  EXPECT_THAT(EnumKeys(kCU, ""), ElementsAre("A"));
  EXPECT_THAT(EnumKeys(kCU, "\\"), ElementsAre("A"));

  EXPECT_TRUE(KeyExists(kCU, ""));
  // The root exists and can be listed, but it takes no values and can be neither created nor
  // deleted. Paths made only of separators collapse to it and are refused the same way.
  for (const char* root : {"", "\\", "\\\\"}) {
    EXPECT_FALSE(CreateKey(kCU, root)) << root;
    EXPECT_FALSE(SetString(kCU, root, "v", "x")) << root;
    EXPECT_FALSE(SetDword(kCU, root, "v", 1)) << root;
    EXPECT_FALSE(DeleteTree(kCU, root)) << root;
    EXPECT_FALSE(DeleteKeyIfEmpty(kCU, root)) << root;
  }
  // The refused DeleteTree on the root must not have removed anything below it.
  EXPECT_TRUE(KeyExists(kCU, "A\\B"));
  EXPECT_TRUE(EnumValues(kCU, "").empty());
}

// The same path in two hives names two different keys, and a write to one must not show up in
// another.
TEST_F(RegistryTest, HivesAreSeparate) {
  ASSERT_TRUE(SetString(Hive::ClassesRoot, "CLSID\\{A}", "", "class"));
  ASSERT_TRUE(SetString(Hive::LocalMachine, "Software", "v", "machine"));
  EXPECT_FALSE(KeyExists(Hive::CurrentUser, "CLSID"));
  EXPECT_FALSE(KeyExists(Hive::LocalMachine, "CLSID"));
  EXPECT_FALSE(KeyExists(Hive::ClassesRoot, "Software"));
  EXPECT_EQ(GetString(Hive::ClassesRoot, "clsid\\{a}", ""), "class");
  EXPECT_NE(HiveFile(Hive::ClassesRoot), HiveFile(Hive::LocalMachine));
  EXPECT_NE(HiveFile(Hive::CurrentUser), HiveFile(Hive::LocalMachine));
}

TEST_F(RegistryTest, DeleteTreeRemovesWholePathComponentsOnly) {
  // {AB} and {A}x are the traps: a delete that compared text prefixes instead of whole components
  // would handle one of them as part of {A}.
  for (const char* k : {"CLSID\\{A}\\InprocServer32", "CLSID\\{A}\\ProgID", "CLSID\\{AB}", "CLSID\\{A}x"}) {
    ASSERT_TRUE(CreateKey(Hive::ClassesRoot, k));
  }
  ASSERT_TRUE(SetString(Hive::ClassesRoot, "CLSID\\{AB}", "", "stays"));

  EXPECT_TRUE(DeleteTree(Hive::ClassesRoot, "clsid\\{a}"));
  EXPECT_FALSE(KeyExists(Hive::ClassesRoot, "CLSID\\{A}"));
  EXPECT_FALSE(KeyExists(Hive::ClassesRoot, "CLSID\\{A}\\InprocServer32"));
  EXPECT_THAT(EnumKeys(Hive::ClassesRoot, "CLSID"), ElementsAre("{AB}", "{A}x"));
  EXPECT_EQ(GetString(Hive::ClassesRoot, "CLSID\\{AB}", ""), "stays");

  // Deleting what is already gone answers false, as does a path whose parent does not exist.
  EXPECT_FALSE(DeleteTree(Hive::ClassesRoot, "CLSID\\{A}"));
  EXPECT_FALSE(DeleteTree(Hive::ClassesRoot, "Nowhere\\{A}"));
  ForgetCache(Hive::ClassesRoot);
  EXPECT_THAT(EnumKeys(Hive::ClassesRoot, "CLSID"), ElementsAre("{AB}", "{A}x"));
}

TEST_F(RegistryTest, DeleteValue) {
  ASSERT_TRUE(SetString(kCU, "K", "", "default"));
  ASSERT_TRUE(SetString(kCU, "K", "Name", "x"));
  EXPECT_TRUE(DeleteValue(kCU, "K", "NAME"));
  EXPECT_EQ(GetValue(kCU, "K", "Name"), std::nullopt);
  EXPECT_FALSE(DeleteValue(kCU, "K", "Name"));
  EXPECT_FALSE(DeleteValue(kCU, "Missing", "Name"));
  // The empty name addresses the default value, which is deleted like any other.
  EXPECT_TRUE(DeleteValue(kCU, "K", ""));
  EXPECT_TRUE(EnumValues(kCU, "K").empty());
  EXPECT_TRUE(KeyExists(kCU, "K"));  // the key stays, now empty
  ForgetCache(kCU);
  EXPECT_TRUE(KeyExists(kCU, "K"));
}

TEST_F(RegistryTest, DeleteKeyIfEmpty) {
  ASSERT_TRUE(SetString(kCU, "Holds\\Value", "v", "x"));
  ASSERT_TRUE(CreateKey(kCU, "Holds\\Key\\Child"));
  ASSERT_TRUE(CreateKey(kCU, "Empty"));

  EXPECT_FALSE(DeleteKeyIfEmpty(kCU, "Holds\\Value"));
  // A child key is enough to make a key not empty, even when it has no values.
  EXPECT_FALSE(DeleteKeyIfEmpty(kCU, "Holds\\Key"));
  EXPECT_FALSE(DeleteKeyIfEmpty(kCU, "Missing"));
  EXPECT_TRUE(DeleteKeyIfEmpty(kCU, "EMPTY"));
  // The child has to go first; only then does Holds\Key count as empty on the next line.
  EXPECT_TRUE(DeleteKeyIfEmpty(kCU, "Holds\\Key\\Child"));
  EXPECT_TRUE(DeleteKeyIfEmpty(kCU, "Holds\\Key"));

  ForgetCache(kCU);
  EXPECT_THAT(EnumKeys(kCU, ""), ElementsAre("Holds"));
  EXPECT_THAT(EnumKeys(kCU, "Holds"), ElementsAre("Value"));
}

TEST_F(RegistryTest, UpdateWritesAllOrNothing) {
  ASSERT_TRUE(SetString(kCU, "Keep", "v", "before"));
  // Comparing the raw bytes later also catches a file rewritten with the same data in another
  // form.
  const std::string before = ReadBytes(HiveFile(kCU));

  // The results are ignored because these edits are meant to be thrown away. They add keys, change
  // a value and then delete its key, so undoing them has to cover all three.
  auto edits = [](Editor& e) {
    for (int i = 0; i < 30; ++i) e.SetValue("Batch\\K" + std::to_string(i), "v", std::uint32_t(i));
    e.SetValue("Keep", "v", std::string("after"));
    e.DeleteTree("Keep");
  };
  auto refuse = [&](Editor& e) {
    edits(e);
    return false;
  };
  // The return type must be written out: with no return statement the lambda would be deduced as
  // void and not fit a change that answers bool.
  auto fail = [&](Editor& e) -> bool {
    edits(e);
    throw std::runtime_error("the change gave up");
  };
  for (bool throws : {false, true}) {
    SCOPED_TRACE(throws ? "the change throws" : "the change says no");
    if (throws) {
      // The exception must reach the caller of Update, not be turned into false.
      EXPECT_THROW(Update(kCU, fail), std::runtime_error);
    } else {
      EXPECT_FALSE(Update(kCU, refuse));
    }
    EXPECT_EQ(ReadBytes(HiveFile(kCU)), before);
    // The cached pass catches edits left behind in memory, which the file comparison above cannot
    // see.
    for (const char* when : {"cached", "from the file"}) {
      EXPECT_FALSE(KeyExists(kCU, "Batch")) << when;
      EXPECT_EQ(GetString(kCU, "Keep", "v"), "before") << when;
      ForgetCache(kCU);
    }
  }

  // Accepted: every edit lands, and the editor sees its own changes.
  EXPECT_TRUE(Update(kCU, [&](Editor& e) {
    for (int i = 0; i < 30; ++i) {
      // Returning false here gives up the whole batch, not just this key.
      if (!e.SetValue("Batch\\K" + std::to_string(i), "v", std::uint32_t(i))) return false;
    }
    EXPECT_EQ(e.GetValue("batch\\k7", "V"), std::optional<Value>(std::uint32_t(7)));
    EXPECT_EQ(e.EnumKeys("Batch").size(), 30u);
    EXPECT_FALSE(e.CreateKey(""));
    // The value must go first, or DeleteKeyIfEmpty would refuse the key.
    EXPECT_TRUE(e.DeleteValue("Keep", "v"));
    EXPECT_TRUE(e.DeleteKeyIfEmpty("Keep"));
    EXPECT_FALSE(e.KeyExists("Keep"));
    return true;
  }));
  ForgetCache(kCU);
  EXPECT_EQ(EnumKeys(kCU, "Batch").size(), 30u);
  EXPECT_EQ(GetDword(kCU, "Batch\\K29", "v"), 29u);
  EXPECT_FALSE(KeyExists(kCU, "Keep"));
}

TEST_F(RegistryTest, InsideAnUpdateReadsSeeTheChangeAndNestedChangesAreRefused) {
  ASSERT_TRUE(Update(kCU, [&](Editor& e) {
    e.SetValue("Fresh", "v", std::string("in progress"));
    // Reads through the plain functions see the change being made...
    EXPECT_EQ(GetString(kCU, "Fresh", "v"), "in progress");
    // ...a second change of the same hive would wait for itself: refused.
    EXPECT_FALSE(SetString(kCU, "Other", "v", "x"));
    // Other hives are independent.
    EXPECT_TRUE(SetString(Hive::LocalMachine, "Other", "v", "x"));
    // The change is still accepted: the refused write to "Other" does not spoil the outer update.
    return true;
  }));
  EXPECT_EQ(GetString(kCU, "Fresh", "v"), "in progress");
  EXPECT_FALSE(KeyExists(kCU, "Other"));
  EXPECT_EQ(GetString(Hive::LocalMachine, "Other", "v"), "x");
}

TEST_F(RegistryTest, ThreadsWritingAtOnceLoseNothing) {
  constexpr int kThreads = 4;
  constexpr int kEach = 150;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by copy, as the loop changes it while the threads run; that keeps the names of
    // the threads apart.
    threads.emplace_back([t] {
      for (int i = 0; i < kEach; ++i) {
        const std::string name = "t" + std::to_string(t) + "-" + std::to_string(i);
        EXPECT_TRUE(SetDword(kCU, "Threads", name, std::uint32_t(i)));
        // A thread must see its own write at once, whatever the others are writing to the same
        // hive.
        EXPECT_EQ(GetDword(kCU, "Threads", name), std::uint32_t(i));
      }
    });
  }
  for (auto& th : threads) th.join();
  ForgetCache(kCU);
  // 4 threads with 150 names each make 600 values. Two writers starting from the same old tree
  // would lose some of them.
  EXPECT_EQ(EnumValues(kCU, "Threads").size(), std::size_t(kThreads * kEach));
}

TEST_F(RegistryTest, TheFolderIsReadAtEachCall) {
  ASSERT_TRUE(SetString(kCU, "K", "v", "first folder"));
  kvo::testing::TempDir other("kvo-registry-other");
  {
    // Hides the fixture's folder until the block ends, when the destructor puts the earlier value
    // back.
    ScopedEnv env("HALMOR_REGISTRY_DIR", other.path().c_str());
    EXPECT_EQ(HiveFile(kCU).parent_path(), other.path());
    EXPECT_FALSE(KeyExists(kCU, "K"));
    ASSERT_TRUE(SetString(kCU, "K", "v", "second folder"));
  }
  // A cache that did not tell the folders apart would answer "second folder" here.
  EXPECT_EQ(GetString(kCU, "K", "v"), "first folder");
  ScopedEnv env("HALMOR_REGISTRY_DIR", other.path().c_str());
  EXPECT_EQ(GetString(kCU, "K", "v"), "second folder");
}

TEST(RegistryFolder, FollowsTheEnvironment) {
  struct Case {
    const char* registryDir;
    const char* xdg;
    const char* home;
    const char* expected;
  };
  // nullptr unsets a variable, while "" sets it to nothing; for the registry folder both fall
  // through to the next choice. A relative XDG_CONFIG_HOME is passed over in favour of HOME, but a
  // relative HALMOR_REGISTRY_DIR is used as it stands.
  const Case cases[] = {
      {"/srv/reg", "/x", "/h", "/srv/reg"},
      {nullptr, "/x", "/h", "/x/halmor/registry"},
      {"", "/x", "/h", "/x/halmor/registry"},
      {nullptr, "relative", "/h", "/h/.config/halmor/registry"},
      {nullptr, nullptr, "/h", "/h/.config/halmor/registry"},
      {"/srv/reg/", "/x", "/h", "/srv/reg/"},
      {"relative//reg", "/x", "/h", "relative//reg"},
      {nullptr, "/x/", "/h", "/x/halmor/registry"},
      {nullptr, nullptr, "/", "/.config/halmor/registry"},
  };
  for (const auto& c : cases) {
    ScopedEnv a("HALMOR_REGISTRY_DIR", c.registryDir);
    ScopedEnv b("XDG_CONFIG_HOME", c.xdg);
    ScopedEnv h("HOME", c.home);
    EXPECT_EQ(Folder(), fs::path(c.expected)) << (c.registryDir ? c.registryDir : "(unset)") << " "
                                              << (c.xdg ? c.xdg : "(unset)");
    // Comparing paths with == ignores doubled separators, so "relative//reg" would equal
    // "relative/reg". The native strings pin the exact spelling, such as
    // "/srv/reg/current_user.ini" without a second slash.
    EXPECT_EQ(HiveFile(Hive::CurrentUser).native(), (fs::path(c.expected) / "current_user.ini").native());
  }
}

TEST_F(RegistryTest, AFolderThatCannotBeMadeFailsTheWriteAndKeepsTheData) {
  ASSERT_TRUE(SetString(kCU, "K", "v", "kept"));
  // A folder cannot be made below a plain file whatever rights the test runs with, which
  // permission bits would not ensure for root.
  const fs::path plainFile = dir_ / "not-a-folder";
  WriteBytes(plainFile, "x");
  {
    // The path is a temporary, but setenv copies the text, so nothing refers to it afterwards.
    ScopedEnv env("HALMOR_REGISTRY_DIR", (plainFile / "registry").c_str());
    EXPECT_FALSE(SetString(kCU, "K", "v", "lost"));
    EXPECT_FALSE(CreateKey(kCU, "K"));
    // The failed writes must not leave the key behind in the cached tree either.
    EXPECT_FALSE(KeyExists(kCU, "K"));
  }
  EXPECT_EQ(GetString(kCU, "K", "v"), "kept");
}

TEST(RegistryHives, Names) {
  struct Case {
    const char* name;
    std::optional<Hive> hive;
  };
  // Long and short names are taken in any case, but only as the whole text: "HKLM\Software" is not
  // cut at the separator.
  const Case cases[] = {
      {"HKEY_CLASSES_ROOT", Hive::ClassesRoot}, {"hkcr", Hive::ClassesRoot},
      {"HKEY_CURRENT_USER", Hive::CurrentUser}, {"HkCu", Hive::CurrentUser},
      {"hkey_local_machine", Hive::LocalMachine}, {"HKLM", Hive::LocalMachine},
      {"HKEY_USERS", std::nullopt},             {"", std::nullopt},
      {"HKLM\\Software", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(HiveFromName(c.name), c.hive) << c.name;
  for (Hive h : {Hive::ClassesRoot, Hive::CurrentUser, Hive::LocalMachine}) {
    // Whatever form HiveName gives must be one that HiveFromName accepts.
    EXPECT_EQ(HiveFromName(HiveName(h)), h);
  }
}

// --- profile ---------------------------------------------------------------

class ProfileTest : public RegistryTest {
 protected:
  // The base fixture is built first, so the environment already names the temporary folder when
  // this is made.
  Profile profile_{"Software\\Halmor DOMARO\\Domaro Demo"};
  // Written out in full, so a profile that used a wrong root would show up as a missing value.
  const std::string sectionKey_ = "Software\\Halmor DOMARO\\Domaro Demo\\Settings";
};

TEST_F(ProfileTest, EntriesAreValuesOfASectionKeyBelowTheRoot) {
  EXPECT_EQ(profile_.root(), "Software\\Halmor DOMARO\\Domaro Demo");
  ASSERT_TRUE(profile_.WriteProfileString("Settings", "Last File", "C:\\x.kvo"));
  ASSERT_TRUE(profile_.WriteProfileInt("Settings", "Width", -1));

  EXPECT_EQ(GetString(kCU, sectionKey_, "Last File"), "C:\\x.kvo");
  // -1 is kept as the same 32 bits, 0xFFFFFFFF; GetProfileInt turns it back into -1, while
  // GetProfileString prints it unsigned as 4294967295.
  EXPECT_EQ(GetDword(kCU, sectionKey_, "Width"), 0xFFFFFFFFu);  // stored as a DWORD
  EXPECT_EQ(profile_.GetProfileString("settings", "LAST FILE", "def"), "C:\\x.kvo");
  EXPECT_EQ(profile_.GetProfileInt("Settings", "Width", 5), -1);
  EXPECT_EQ(profile_.GetProfileString("Settings", "Width"), "4294967295");

  EXPECT_EQ(profile_.GetProfileString("Settings", "Missing", "def"), "def");
  // Without a default argument, a missing entry gives the empty string.
  EXPECT_EQ(profile_.GetProfileString("No Section", "Last File"), "");
  EXPECT_EQ(profile_.GetProfileInt("Settings", "Missing", 77), 77);
  EXPECT_EQ(profile_.GetProfileInt("No Section", "Width", -3), -3);

  // An empty section name is refused for strings and numbers alike.
  EXPECT_FALSE(profile_.WriteProfileString("", "e", "v"));
  EXPECT_FALSE(profile_.WriteProfileInt("", "e", 1));

  Profile machine("Software\\Halmor\\KVO Server", Hive::LocalMachine);
  ASSERT_TRUE(machine.WriteProfileInt("Ports", "Count", 2));
  EXPECT_EQ(GetDword(Hive::LocalMachine, "Software\\Halmor\\KVO Server\\Ports", "Count"), 2u);
  EXPECT_FALSE(KeyExists(kCU, "Software\\Halmor\\KVO Server"));
}

TEST_F(ProfileTest, IntOfAStringEntryReadsItsLeadingDecimalNumber) {
  struct Case {
    const char* text;
    int expected;
  };
  // Leading blanks and one sign may come before the digits, and reading stops at the first other
  // character: "0x10" gives 0, not 16. Without a digit the default is returned, so "-" and " - 3"
  // both give -99. "4294967295" gives -1, which matches the text GetProfileString makes of a
  // stored -1.
  const Case cases[] = {
      {"42", 42},   {"-17", -17},   {"+5", 5},       {"  12abc", 12}, {"007", 7},
      {"0x10", 0},  {"abc", -99},   {"", -99},       {"-", -99},      {" - 3", -99},
      {"2147483647", 2147483647},   {"4294967295", -1},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(SetString(kCU, sectionKey_, "n", c.text));
    // -99 is not the number in any of the texts, so a fallback cannot be taken for a parsed value.
    EXPECT_EQ(profile_.GetProfileInt("Settings", "n", -99), c.expected) << '"' << c.text << '"';
  }
}

TEST_F(RegistryTest, PortDevicesDefaultToTtySAndFollowTheMap) {
  // Ports count from 1 and ttyS devices from 0, so port 4 is ttyS3. Zero and negative numbers give
  // an empty path.
  EXPECT_EQ(PortDevice(1), fs::path("/dev/ttyS0"));
  EXPECT_EQ(PortDevice(4), fs::path("/dev/ttyS3"));
  EXPECT_EQ(PortDevice(0), fs::path());
  EXPECT_EQ(PortDevice(-2), fs::path());

  ASSERT_TRUE(SetPortDevice(2, "/dev/pts/7"));
  EXPECT_EQ(PortDevice(2), fs::path("/dev/pts/7"));
  // The map is kept as ordinary values named COM plus the number in the LocalMachine hive, which
  // is why an entry can also be written with SetString.
  EXPECT_EQ(GetString(Hive::LocalMachine, "Software\\Halmor\\Ports", "COM2"), "/dev/pts/7");
  EXPECT_EQ(PortDevice(1), fs::path("/dev/ttyS0"));

  // An entry written by hand, in another case, counts too.
  ASSERT_TRUE(SetString(Hive::LocalMachine, "SOFTWARE\\HALMOR\\PORTS", "com3", "/dev/ttyUSB0"));
  EXPECT_EQ(PortDevice(3), fs::path("/dev/ttyUSB0"));

  // An empty device removes the entry: back to the default.
  ASSERT_TRUE(SetPortDevice(2, ""));
  EXPECT_EQ(PortDevice(2), fs::path("/dev/ttyS1"));
  // The entry itself must be gone; an empty string left in its place would still be found by
  // GetValue.
  EXPECT_EQ(GetValue(Hive::LocalMachine, "Software\\Halmor\\Ports", "COM2"), std::nullopt);
  EXPECT_FALSE(SetPortDevice(0, "/dev/pts/1"));
}

}  // namespace
}  // namespace kvo::reg::test
