// The hive file parser on outside bytes. A text that parses must format,
// parse again and format the same; one that does not must say where.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "HiveText.h"
#include "kvo/testing/Fuzz.h"

using namespace kvo::reg::detail;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Key root;
  ParseError error;
  if (!ParseHive(text, root, error)) {
    KVO_FUZZ_CHECK(error.line >= 1);
    KVO_FUZZ_CHECK(!error.what.empty());
    return 0;
  }
  const std::string first = FormatHive(root, "HKEY_LOCAL_MACHINE");
  Key again;
  ParseError againError;
  KVO_FUZZ_CHECK(ParseHive(first, again, againError));
  KVO_FUZZ_CHECK(FormatHive(again, "HKEY_LOCAL_MACHINE") == first);
  return 0;
}
