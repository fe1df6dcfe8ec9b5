/*
 * Checks the functions that read, sum, check and write firmware files, working on small files
 * written byte by byte into a temporary folder. A test puts its file there with Write or GoodFile,
 * hands the path to the function and compares the result with lines, sums or bytes worked out by
 * the fixtures. The reading functions fill a FirmwareBuffers that belongs to the one test, often
 * with something put in beforehand to show whether a failure clears it or leaves it alone. The
 * last test needs no file: it asks which versions may go into which controller.
 */
#include "kvo/fwloader/FirmwareFile.h"

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "FirmwareFixtures.h"
#include "kvo/testing/TempDir.h"

namespace kvo::fwloader {
namespace {

namespace fs = std::filesystem;

using test::Join;
using test::SumOf;

// The seven lines the header checksum covers, of version 2.14. GoodFile uses the same version, so
// SumOf(kHeader) is also the header checksum stored in its files.
const std::vector<std::string> kHeader = test::HeaderLines();

class FirmwareFileTest : public ::testing::Test {
 protected:
  // Binary mode keeps CR and LF as given. The stream is a temporary that closes at the end of its
  // statement, so the bytes are in the file before the path is returned. A second call with the
  // same name replaces the file.
  fs::path Write(const std::string& name, const std::string& bytes) {
    const fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  // A complete firmware file with correct checksums.
  fs::path GoodFile(const std::vector<std::string>& records, const std::string& end = "\r\n") {
    return Write("good.KVF", test::FirmwareText(records, "2.14", end));
  }
  static std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  kvo::testing::TempDir dir_{"fwfile"};
};

// A line end counts 23 (13 for CR, 10 for LF) even where the file has LF alone, which is why one
// expected sum serves both rounds.
TEST_F(FirmwareFileTest, ChecksumsAreTheSameWithCrLfAndLfLineEnds) {
  const std::vector<std::string> records = {":0A1B", ":00FF7E"};
  for (const std::string end : {"\r\n", "\n"}) {
    SCOPED_TRACE(end.size());
    const fs::path file = GoodFile(records, end);
    EXPECT_EQ(HeaderChecksum(file), SumOf(kHeader));
    EXPECT_EQ(RecordChecksum(file), SumOf(records));
    EXPECT_TRUE(TestChecksums(file, 65535).ok());
  }
}

TEST_F(FirmwareFileTest, CharactersAbove127CountNegative) {
  // 0xE9 counts as -23: one such character cancels the line end's 23.
  const fs::path file = Write("e.KVF", "\xE9\r\n");
  EXPECT_EQ(HeaderChecksum(file), 0);
}

TEST_F(FirmwareFileTest, HeaderChecksumCoversOnlyTheFirstSevenLines) {
  std::vector<std::string> lines = kHeader;
  lines.insert(lines.begin() + 2, ":0102");  // a record line among them counts for the records only
  const fs::path file = Write("f.KVF", Join(lines, "\r\n") + "[More]\r\n");
  // The record line takes the third of the seven places, so [Date] is the seventh line and
  // Date=15-12-2026, now the eighth, is out. Without the record six lines are left to sum.
  std::vector<std::string> counted(lines.begin(), lines.begin() + 7);
  counted.erase(counted.begin() + 2);
  EXPECT_EQ(HeaderChecksum(file), SumOf(counted));
  EXPECT_EQ(RecordChecksum(file), SumOf({":0102"}));
}

// What the checksum covers is what is sent: the last digit too.
TEST_F(FirmwareFileTest, LastLineWithoutLineEndKeepsItsLastCharacter) {
  const fs::path file = Write("g.KVF", "[Product]\r\n:0A1B");
  EXPECT_EQ(RecordChecksum(file), SumOf({":0A1B"}));
  FirmwareBuffers b;
  // The reader returns the reason of a failure and nothing on success, so false means the file was
  // read.
  ASSERT_FALSE(ReadFirmwareRecords(file, b));
  ASSERT_EQ(b.downloadStore.size(), 1u);
  EXPECT_EQ(b.downloadStore[0], (Record{0x0A, 0x1B}));
  // The header reader closes a last line that had no line end with CR LF of its own.
  ReadFirmwareHeader(Write("h.KVF", "[Product]\r\nName=KVO"), b);
  EXPECT_EQ(b.HeaderText(), "[Product]\r\nName=KVO\r\n");
}

TEST_F(FirmwareFileTest, RecordsReadInEitherCaseAndWrittenBackUppercase) {
  const fs::path file = GoodFile({":0A1B", ":ff00a5", ":123"});
  FirmwareBuffers b;
  ASSERT_FALSE(ReadFirmwareRecords(file, b));
  ASSERT_EQ(b.downloadStore.size(), 3u);
  EXPECT_EQ(b.downloadStore[0], (Record{0x0A, 0x1B}));
  EXPECT_EQ(b.downloadStore[1], (Record{0xFF, 0x00, 0xA5}));
  EXPECT_EQ(b.downloadStore[2], (Record{0x12, 0x03}));  // an odd digit is a byte of its own

  // The backup writer takes its records from uploadStore, while the reader fills downloadStore, so
  // they have to be copied across.
  b.uploadStore = b.downloadStore;
  const fs::path backup = dir_ / "backup.KVF";
  ASSERT_TRUE(WriteBackupRecords(backup, b));
  EXPECT_EQ(Read(backup), ":0A1B\r\n:FF00A5\r\n:1203\r\n");
  // The lowercase record lines sum differently from their uppercase copy.
  EXPECT_NE(RecordChecksum(file), RecordChecksum(backup));
}

TEST_F(FirmwareFileTest, BackupRecordsAreAppended) {
  const fs::path backup = Write("b.KVF", "[Product]\r\n");
  FirmwareBuffers b;
  // A record without bytes is still written, as a line holding the colon alone.
  b.uploadStore = {{0x01}, {}};
  ASSERT_TRUE(WriteBackupRecords(backup, b));
  EXPECT_EQ(Read(backup), "[Product]\r\n:01\r\n:\r\n");
}

TEST_F(FirmwareFileTest, HeaderReaderTakesTheHeaderLinesWithCrLf) {
  const fs::path file = GoodFile({":0A1B"}, "\n");
  FirmwareBuffers b;
  // Filled with a visible character so that the zeros checked below, right after the text and in
  // the last place, must come from the reader.
  b.header.fill('x');
  ReadFirmwareHeader(file, b);
  EXPECT_EQ(b.HeaderText(), test::HeaderText({":0A1B"}));
  EXPECT_EQ(b.header[b.HeaderText().size()], 0);
  EXPECT_EQ(b.header.back(), 0);
}

TEST_F(FirmwareFileTest, LongHeaderLineIsCountedButEndsTheHeaderReader) {
  const std::string longLine = "Comment=" + std::string(112, 'c');  // 120 characters
  const fs::path file = Write("long.KVF", "[Product]\r\n" + longLine + "\r\nName=after\r\n");
  EXPECT_EQ(HeaderChecksum(file), SumOf({"[Product]", longLine, "Name=after"}));
  FirmwareBuffers b;
  ReadFirmwareHeader(file, b);
  // Of the 120 characters the first 98 are kept and closed with CR LF. Name=after is not read any
  // more, although the checksum above did count it.
  EXPECT_EQ(b.HeaderText(), "[Product]\r\n" + longLine.substr(0, 98) + "\r\n");
}

TEST_F(FirmwareFileTest, LineLongerThanTheLimitEndsTheChecksums) {
  // A record of 100 bytes, the most a store holds, is a line of 201.
  const std::string longest = ":" + std::string(200, '1');
  const std::string longRecord = ":" + std::string(210, '1');
  const fs::path file = Write("r.KVF", longest + "\r\n" + longRecord + "\r\n:0A\r\n");
  // The line of 201 characters counts whole. Of the next one, 211 long, the first 200 characters
  // and a line end are summed, and :0A behind it is never reached.
  EXPECT_EQ(RecordChecksum(file), SumOf({longest, longRecord.substr(0, 200)}));
}

TEST_F(FirmwareFileTest, HeaderTooLongForTheBufferKeepsItsEndingZero) {
  std::string text;
  // Ten lines of 47 characters and ten of 48 make 950, more than the buffer takes; the text is cut
  // so that one place is left for the zero.
  for (int i = 0; i < 20; ++i) text += "Key" + std::to_string(i) + "=" + std::string(40, 'v') + "\r\n";
  FirmwareBuffers b;
  ReadFirmwareHeader(Write("big.KVF", text), b);
  EXPECT_EQ(b.HeaderText().size(), kHeaderSize - 1);
  EXPECT_EQ(b.HeaderText(), text.substr(0, kHeaderSize - 1));
}

TEST_F(FirmwareFileTest, MissingFileGivesZeroChecksumsAndClearedBuffers) {
  const fs::path none = dir_ / "none.KVF";
  EXPECT_EQ(HeaderChecksum(none), 0);
  EXPECT_EQ(RecordChecksum(none), 0);
  FirmwareBuffers b;
  b.header.fill('x');
  // The record reader both reports the missing file and empties the store, so an old record cannot
  // be sent in its place. The header reader only clears its buffer.
  b.downloadStore = {{1}};
  ReadFirmwareHeader(none, b);
  EXPECT_EQ(b.HeaderText(), "");
  EXPECT_TRUE(ReadFirmwareRecords(none, b));
  EXPECT_TRUE(b.downloadStore.empty());
  EXPECT_FALSE(TestChecksums(none, 65535).ok());
}

// Name, version with country, agent and date each make a line that ends in a blank. Blanks around
// a key and its value are dropped, and a missing value leaves its blanks standing: the second line
// is then the two between version and country and the one at the end.
TEST_F(FirmwareFileTest, InfoTextOfTheHeader) {
  EXPECT_EQ(InfoText(GoodFile({})), "KVO 2000 \r\n2.14  DK \r\nHalmor \r\n15-12-2026 \r\n");
  EXPECT_EQ(InfoText(Write("empty.KVF", "[Product]\r\nName = X \r\n")), "X \r\n   \r\n \r\n \r\n");
}

// The two results are kept apart because each checksum covers its own lines: a changed record
// leaves the header's result good, and the other way round.
struct BadFile {
  const char* name;
  std::string body;  // after the seven header lines
  bool headerOk, recordOk;
};

// Files whose stored checksums do not match what they hold.
TEST_F(FirmwareFileTest, ChecksumTestRefusesChangedFiles) {
  // The stored sums can be worked out beforehand because the [Checksum] lines come after the seven
  // header lines and are no records, so neither sum covers them. Changing :0A1B to :0A1C raises
  // the record sum by one.
  const std::string h = std::to_string(SumOf(kHeader));
  const std::string r = std::to_string(SumOf({":0A1B"}));
  const BadFile cases[] = {
      {"record changed", "[Checksum]\r\nFirmwareChecksum=" + r + "\r\nFileHeaderChecksum=" + h + "\r\n:0A1C\r\n",
       true, false},
      {"header checksum wrong",
       "[Checksum]\r\nFirmwareChecksum=" + r + "\r\nFileHeaderChecksum=" + std::to_string(SumOf(kHeader) + 1) +
           "\r\n:0A1B\r\n",
       false, true},
      // Without checksums the record checksum counts as 65535 and the
      // header checksum as that.
      {"no checksums", ":0A1B\r\n", false, false},
      // Compared in their low 16 bits.
      {"checksum above 16 bits",
       "[Checksum]\r\nFirmwareChecksum=" + std::to_string(SumOf({":0A1B"}) + 65536) +
           "\r\nFileHeaderChecksum=" + h + "\r\n:0A1B\r\n",
       true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = Write("bad.KVF", Join(kHeader, "\r\n") + c.body);
    const auto t = TestChecksums(file, 65535);
    EXPECT_EQ(t.headerOk, c.headerOk);
    EXPECT_EQ(t.recordOk, c.recordOk);
  }
}

// Record lines that are no records leave nothing to send.
TEST_F(FirmwareFileTest, RecordReaderRefusesLinesThatAreNoRecords) {
  const std::pair<const char*, std::string> cases[] = {
      {"not hexadecimal", ":0A1B\r\n:0G\r\n"},
      {"blank inside", ":0A 1B\r\n"},
      {"sign", ":-1\r\n"},
  };
  for (const auto& [name, body] : cases) {
    SCOPED_TRACE(name);
    FirmwareBuffers b;
    // A record from before shows that a refusal empties the store. In the first case the good
    // :0A1B ahead of the bad line goes too.
    b.downloadStore = {{9}};
    const auto error = ReadFirmwareRecords(Write("x.KVF", "[Product]\r\n" + body), b);
    ASSERT_TRUE(error);
    EXPECT_NE(error->find("line"), std::string::npos) << *error;
    EXPECT_TRUE(b.downloadStore.empty());
  }
}

TEST_F(FirmwareFileTest, MoreRecordsThanTheStoreHoldsAreRefused) {
  std::string text;
  // The loop runs once more than kMaxRecords. Each line is four characters, so cutting four off
  // below leaves exactly the number the store holds.
  for (std::size_t i = 0; i <= kMaxRecords; ++i) text += ":00\n";
  FirmwareBuffers b;
  EXPECT_TRUE(ReadFirmwareRecords(Write("many.KVF", text), b));
  EXPECT_TRUE(b.downloadStore.empty());
  text.resize(text.size() - 4);
  EXPECT_FALSE(ReadFirmwareRecords(Write("many.KVF", text), b));
  EXPECT_EQ(b.downloadStore.size(), kMaxRecords);
}

// What a file must be to be loaded whole: every line as long as its reader
// takes, a header that fits its buffer, records that are records, at least
// one of them. A refused file leaves the buffers as they were.
TEST_F(FirmwareFileTest, FileToLoadIsReadWholeOrNotAtAll) {
  // 587 characters in lines of at most 49, so no single line is too long and only the whole is too
  // much for the buffer.
  std::string bigHeader = "[Notes]\r\n";
  for (int i = 0; i < 12; ++i) bigHeader += "Note" + std::to_string(i) + "=" + std::string(40, 'n') + "\r\n";
  const std::string records = ":0A1B\r\n:" + std::string(200, 'F') + "\r\n";
  const struct {
    const char* name;
    std::string text;
    const char* error;  // a word of the reason; nullptr: loaded
  } cases[] = {
      {"plain", Join(kHeader, "\r\n") + records, nullptr},
      {"header line too long", "[Product]\r\nName=" + std::string(95, 'x') + "\r\n" + records, "header"},
      {"header over the buffer", Join(kHeader, "\r\n") + bigHeader + records, "header"},
      {"record line too long", Join(kHeader, "\r\n") + ":" + std::string(202, '1') + "\r\n", "longer"},
      {"no records", Join(kHeader, "\r\n"), "no record"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FirmwareBuffers b;
    // Unlike ReadFirmwareRecords, which empties the store on failure, ReadFirmwareFile must leave
    // this record in place when it refuses the file.
    b.downloadStore = {{9}};
    const auto error = ReadFirmwareFile(Write("load.KVF", c.text), b);
    if (!c.error) {
      ASSERT_FALSE(error) << *error;
      EXPECT_EQ(b.downloadStore.size(), 2u);
      EXPECT_EQ(b.downloadStore[1], Record(100, 0xFF));
      EXPECT_EQ(b.HeaderText(), Join(kHeader, "\r\n"));
      continue;
    }
    ASSERT_TRUE(error);
    EXPECT_NE(error->find(c.error), std::string::npos) << *error;
    EXPECT_EQ(b.downloadStore, std::vector<Record>{{9}});
    EXPECT_EQ(b.HeaderText(), "");
  }
}

TEST_F(FirmwareFileTest, ReceivedHeaderAndProductionDataFitTheirBuffers) {
  FirmwareBuffers b;
  std::vector<std::uint8_t> answer(600, 'h');
  // The first byte of an answer is its message code and is not stored. Of the 599 characters
  // behind it, what fits before the ending zero is kept.
  answer[0] = 58;
  b.StoreHeader(answer.data(), answer.size());
  EXPECT_EQ(b.HeaderText(), std::string(kHeaderSize - 1, 'h'));
  // Stored over the long text: only the two new characters may remain readable.
  const std::uint8_t shortAnswer[] = {58, 'a', 'b'};
  b.StoreHeader(shortAnswer, sizeof shortAnswer);
  EXPECT_EQ(b.HeaderText(), "ab");

  std::vector<std::uint8_t> pd(300, 7);
  b.StoreProductionData(pd.data(), pd.size());
  EXPECT_EQ(b.productionData.back(), 7);
  // An answer of the code alone brings no data. The 7 stored before must be gone, and the 44 must
  // not take its place.
  const std::uint8_t code[] = {44};
  b.StoreProductionData(code, 1);
  EXPECT_EQ(b.productionData[0], 0);
}

// A 2.x version goes into either controller, 3.01 only where bytes 3 to 5 of the production data
// are the characters 202, and 1.9, 4.0 and an empty version into none. With 203 in those bytes
// 3.01 is refused again.
TEST(FirmwareAllowedTest, VersionAndProductionData) {
  std::array<std::uint8_t, kProductionDataSize> plain{}, marked{};
  marked[3] = '2';
  marked[4] = '0';
  marked[5] = '2';
  struct Case {
    const char* version;
    bool plain, marked;
  } cases[] = {{"2.14", true, true}, {"3.01", false, true}, {"1.9", false, false}, {"", false, false},
               {"4.0", false, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(IsFirmwareAllowed(c.version, plain), c.plain) << c.version;
    EXPECT_EQ(IsFirmwareAllowed(c.version, marked), c.marked) << c.version;
  }
  marked[5] = '3';
  EXPECT_FALSE(IsFirmwareAllowed("3.01", marked));
}

}  // namespace
}  // namespace kvo::fwloader
