/*
 * Plays a controller's boot code, which takes a new firmware image block by block and gives the
 * stored one back the same way. A worker thread waits for frames delivered by the emulator, passes
 * those for the boot code's address to Answer and sends the replies to the frame's source. Answer
 * is a state machine over the request's first byte, with download and upload state kept between
 * calls. One mutex guards that state against the setters and getters a test calls.
 */
#include "kvo/emulator/ControllerBootCode.h"

#include <algorithm>

#include "kvo/emulator/ControllerEmulator.h"

namespace kvo::emulator {

namespace {

using namespace std::chrono_literals;

// Receiver 2 at its link address.
constexpr std::uint8_t kBootCodeAddress = 2 + 32;
constexpr std::size_t kHeaderSize = 512;

}  // namespace

// The worker keeps a reference to the emulator, so this object must be destroyed first; its
// destructor ends the thread. Attach once: assigning over a running thread would end the program.
void ControllerBootCode::Attach(ControllerEmulator& emulator) {
  worker_ = std::thread([this, &emulator] { Run(emulator); });
}

ControllerBootCode::~ControllerBootCode() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  if (worker_.joinable()) worker_.join();
}

// Counts the delivered frames already handled and works through the new ones in order. The own
// lock is not held while sending, so it is never held together with the emulator's.
void ControllerBootCode::Run(ControllerEmulator& emu_) {
  std::size_t seen = 0;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
    }
    // Looks again at least every 50 ms, so the end is seen.
    if (!emu_.WaitUntil([&] { return emu_.DeliveredCount() > seen; }, 50ms)) continue;
    const auto frames = emu_.Delivered();
    for (; seen < frames.size(); ++seen) {
      const auto& f = frames[seen];
      if (f.destination != kBootCodeAddress || f.data.empty()) continue;
      for (auto& answer : Answer(f.data)) emu_.Send(f.source, kBootCodeAddress, std::move(answer));
    }
  }
}

// Blocks are numbered from 1 on the line, so index 0 is sent as 21, 1, 0 and then the data. The
// index must be below the record count, and the caller holds the lock.
ControllerBootCode::Bytes ControllerBootCode::UploadBlock(std::size_t index) const {
  const auto number = static_cast<std::uint16_t>(index + 1);
  Bytes b(3 + records_[index].size());
  b[0] = 21;
  b[1] = static_cast<std::uint8_t>(number & 0xFF);
  b[2] = static_cast<std::uint8_t>(number >> 8);
  std::copy(records_[index].begin(), records_[index].end(), b.begin() + 3);
  return b;
}

// A positive answer is the request code plus 32, such as 44 for 12; a refusal repeats the code
// with a reason. An unknown code is noted in codes_ but gets no reply.
std::vector<ControllerBootCode::Bytes> ControllerBootCode::Answer(const Bytes& r) {
  if (r.empty()) return {};
  std::lock_guard lock(mutex_);
  codes_.push_back(r[0]);
  switch (r[0]) {
    case 12: {
      Bytes answer{44};
      answer.insert(answer.end(), productionData_.begin(), productionData_.end());
      return {answer};
    }
    // Starts from nothing, which also clears an earlier break. The stored records stay as they are
    // until the download is finished.
    case 16:
      downloading_ = true;
      broken_ = false;
      finished_ = false;
      incoming_.clear();
      return {{48}};
    case 17: {
      // A request too short for a number counts as block 0, which can't be the next one, so the
      // block data below is only read when its three leading bytes are there.
      const int number = r.size() >= 3 ? r[1] | r[2] << 8 : 0;
      // A refused block is not taken: the download can only finish once it
      // came again, since a later block would leave a hole.
      if (number == refuseNumber_) {
        refuseNumber_ = -1;
        return {{17, refuseReason_}};
      }
      // Blocks must come as 1, 2, 3 without gaps or repeats. One wrong number makes the finish
      // request fail until a new download is started.
      if (!downloading_ || number != static_cast<int>(incoming_.size()) + 1) {
        broken_ = true;
        return {{17, 2}};
      }
      incoming_.emplace_back(r.begin() + 3, r.end());
      return {{49}};
    }
    case 18:
      return {{50}};
    case 19:
      if (!downloading_ || broken_) return {{19, 1}};
      downloading_ = false;
      finished_ = true;
      records_ = incoming_;
      return {{51}};
    case 20: {
      if (records_.empty()) return {{20, 1}};
      std::uint32_t size = 0;
      for (const auto& rec : records_) size += static_cast<std::uint32_t>(rec.size());
      uploadNext_ = 1;
      // The total size goes out low byte first, and the first block follows at once as a second
      // frame; that is why the next upload index starts at 1.
      return {{52, static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(size >> 8),
               static_cast<std::uint8_t>(size >> 16), static_cast<std::uint8_t>(size >> 24)},
              UploadBlock(0)};
    }
    // The peer's 53 acknowledges a block sent as 21. It fetches the next one, or 23 once all are
    // through.
    case 53:
      if (uploadNext_ < records_.size()) return {UploadBlock(uploadNext_++)};
      return {{23}};
    case 24: {
      // The header ends at the first zero byte, or at the end of the request when there is none.
      const auto end = std::find(r.begin() + 1, r.end(), 0);
      header_.assign(r.begin() + 1, end);
      return {{56}};
    }
    case 26: {
      if (header_.empty()) return {{26, 1}};
      Bytes answer{58};
      answer.insert(answer.end(), header_.begin(), header_.end());
      // One code byte and at most 512 header bytes, so the answer is cut at 513.
      answer.resize(std::min(answer.size(), kHeaderSize + 1));
      return {answer};
    }
    default:
      return {};
  }
}

void ControllerBootCode::SetFirmware(std::string header, std::vector<Bytes> records) {
  std::lock_guard lock(mutex_);
  header_ = std::move(header);
  records_ = std::move(records);
}

void ControllerBootCode::SetProductionData(const std::array<std::uint8_t, 256>& data) {
  std::lock_guard lock(mutex_);
  productionData_ = data;
}

// The number counts from 1. The refusal waits until that block comes and is then used up, so the
// repeated block is taken.
void ControllerBootCode::RefuseBlockOnce(int number, std::uint8_t reason) {
  std::lock_guard lock(mutex_);
  refuseNumber_ = number;
  refuseReason_ = reason;
}

std::string ControllerBootCode::Header() const {
  std::lock_guard lock(mutex_);
  return header_;
}

std::vector<ControllerBootCode::Bytes> ControllerBootCode::Records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

bool ControllerBootCode::DownloadFinished() const {
  std::lock_guard lock(mutex_);
  return finished_;
}

std::vector<int> ControllerBootCode::Codes() const {
  std::lock_guard lock(mutex_);
  return codes_;
}

}  // namespace kvo::emulator
