// kvoimage over project files: the printed blocks make an image the
// controller's reader accepts, the modem's access code never shows, and a
// project that does not compile or cannot be read ends with its code.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "kvo/emulator/ProgramImage.h"
#include "kvo/sys/Process.h"
#include "kvo/testing/TempDir.h"

namespace {

using kvo::emulator::ProgramImage;

// The tests run the kvoimage program as a child process on small project files and judge it by
// exit code and captured output. Run wraps a body in kHead and kTail, so a test spells out only
// the elements it needs. The fixture registers the Server library before each test, because
// kvoimage creates its file manager by class identifier, and unregisters it afterwards. Blocks
// turns the printed text back into bytes for ProgramImage to read.
const char* const kHead =
    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
    "<revero_project version_major=\"1\" version_minor=\"0\" id1=\"_0x1020304\" id2=\"_0x1020305\" "
    "last_unique_id=\"_0x9\">\n";
const char* const kTail = "</revero_project>\n";

class KvoImage : public ::testing::Test {
 protected:
  void SetUp() override {
    auto r = kvo::sys::RunProcess(KVO_REGSVR_PATH, {"-s", KVO_SERVER_PATH}, std::chrono::seconds(60));
    // A fatal failure here makes the framework skip the test body, so kvoimage is not blamed for a
    // failed registration. TearDown still runs.
    ASSERT_TRUE(r.started && r.exitCode == 0) << r.error;
  }
  void TearDown() override { kvo::sys::RunProcess(KVO_REGSVR_PATH, {"-u", "-s", KVO_SERVER_PATH}, std::chrono::seconds(60)); }

  kvo::sys::ProcessResult Run(const std::string& body) {
    const auto file = dir_ / "project.kvo";
    // The stream is a temporary that closes at the end of this statement, so the whole file is
    // written before the child process opens it.
    std::ofstream(file, std::ios::binary) << kHead << body << kTail;
    kvo::sys::ProcessOptions options;
    options.captureOutput = true;
    return kvo::sys::RunProcess(KVOIMAGE_PATH, {file.string()}, std::chrono::seconds(120), options);
  }

  kvo::testing::TempDir dir_;
};

// The printed lines back into blocks; "**" reads as a zero byte.
std::vector<ProgramImage::Bytes> Blocks(const std::string& output, int* hidden) {
  std::vector<ProgramImage::Bytes> blocks;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    ProgramImage::Bytes block;
    std::istringstream bytes(line);
    std::string b;
    while (bytes >> b) {
      if (b == "**") {
        // Adds to the caller's counter without resetting it, so the caller must start it at zero.
        ++*hidden;
        block.push_back(0);
      } else {
        block.push_back(static_cast<std::uint8_t>(std::stoul(b, nullptr, 16)));
      }
    }
    // An empty line still adds an empty block, which keeps later blocks at their positions.
    blocks.push_back(block);
  }
  return blocks;
}

TEST_F(KvoImage, PrintsAnImageTheControllerReadsWithoutTheAccessCode) {
  const auto r = Run(
      "<group id=\"_0x132\">\n"
      "<resource_flag id=\"_0x20a\" inivalue=\"1\"/>\n"
      "<resource_flag id=\"_0x30a\"/>\n"
      "<program_simple id=\"_0x41e\"><events id=\"_0x564\"/><actions id=\"_0x666\">"
      "<action id=\"_0x7ca\" link1=\"_0x20a\" method=\"_0xa\"/></actions></program_simple>\n"
      "</group>\n");
  ASSERT_TRUE(r.started) << r.error;
  ASSERT_EQ(r.exitCode, 0) << r.output;
  int hidden = 0;
  auto blocks = Blocks(r.output, &hidden);
  ASSERT_GE(blocks.size(), 2u);
  EXPECT_EQ(hidden, 2);
  // Copied before the erase below, which would otherwise overwrite it; Read takes the first block
  // apart from the data blocks.
  const ProgramImage::Bytes first = blocks.front();
  blocks.erase(blocks.begin());
  ProgramImage image;
  std::string error;
  ASSERT_TRUE(image.Read(first, blocks, &error)) << error;
  for (const std::string& broken : image.CheckInvariants()) ADD_FAILURE() << broken;
  // Two flags, the first set at start; one action setting it, in one run.
  EXPECT_EQ(image.Count(0x010D, 16), 2u);
  // A missing record is replaced by 16 zero bytes, so it fails the comparison with 1 instead of
  // throwing. The 1 comes from inivalue of the first flag.
  EXPECT_EQ(image.Record(1, 0).value_or(ProgramImage::Bytes(16)).at(15), 1);
  ASSERT_NE(image.Section(4), nullptr);
  EXPECT_EQ(*image.Section(4), (ProgramImage::Bytes{2, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  ASSERT_NE(image.Section(9), nullptr);
  EXPECT_EQ(image.Section(9)->at(4), 1);
}

TEST_F(KvoImage, EndsWithTheCodeOfAProjectThatDoesNotCompileOrCannotBeRead) {
  // An action without a target.
  auto r = Run("<program_simple id=\"_0x41e\"><events id=\"_0x564\"/><actions id=\"_0x666\">"
               "<action id=\"_0x7ca\" method=\"_0xa\"/></actions></program_simple>\n");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.output.find("0xE200000F"), std::string::npos) << r.output;

  kvo::sys::ProcessOptions options;
  options.captureOutput = true;
  r = kvo::sys::RunProcess(KVOIMAGE_PATH, {(dir_ / "missing.kvo").string()}, std::chrono::seconds(60), options);
  EXPECT_EQ(r.exitCode, 2);
  // Without an argument the program stops at its usage message, before it opens anything.
  r = kvo::sys::RunProcess(KVOIMAGE_PATH, {}, std::chrono::seconds(60), options);
  EXPECT_EQ(r.exitCode, 2);
}

}  // namespace
