// The firmware file reader on outside bytes: the checksums and the info
// text never fail unsafely; a file taken for loading holds what the
// buffers can carry whole, and a backup of what it loaded (its header,
// then its records written back) reads back the same.

#include <cstddef>
#include <cstdint>
#include <fstream>

#include "kvo/fwloader/FirmwareFile.h"
#include "kvo/testing/Fuzz.h"

using namespace kvo::fwloader;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kvo::fuzz::ScratchFolder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto file = kvo::fuzz::WriteScratch("input.KVF", data, size);
  (void)TestChecksums(file, 65535);
  (void)InfoText(file);
  FirmwareBuffers partial;
  ReadFirmwareHeader(file, partial);
  KVO_FUZZ_CHECK(partial.header.back() == 0);
  (void)ReadFirmwareRecords(file, partial);

  FirmwareBuffers loaded;
  loaded.downloadStore = {{0x5A}};
  if (ReadFirmwareFile(file, loaded)) {
    // Refused: the buffers are as they were.
    KVO_FUZZ_CHECK(loaded.downloadStore.size() == 1 && loaded.HeaderText().empty());
    return 0;
  }
  KVO_FUZZ_CHECK(!loaded.downloadStore.empty() && loaded.downloadStore.size() <= kMaxRecords);
  for (const Record& r : loaded.downloadStore) KVO_FUZZ_CHECK(r.size() <= kMaxRecordBytes);
  KVO_FUZZ_CHECK(loaded.HeaderText().size() < kHeaderSize);

  const auto backup = kvo::fuzz::WriteScratch("backup.KVF", nullptr, 0);
  {
    std::ofstream out(backup, std::ios::binary | std::ios::trunc);
    out << loaded.HeaderText();
  }
  loaded.uploadStore = loaded.downloadStore;
  KVO_FUZZ_CHECK(WriteBackupRecords(backup, loaded));
  FirmwareBuffers again;
  KVO_FUZZ_CHECK(!ReadFirmwareFile(backup, again));
  KVO_FUZZ_CHECK(again.downloadStore == loaded.downloadStore);
  KVO_FUZZ_CHECK(again.HeaderText() == loaded.HeaderText());
  return 0;
}
