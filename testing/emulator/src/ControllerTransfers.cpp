/*
 * Plays the controller's end of project transfers: it takes in downloads and files to store, and
 * hands the stored file out as an upload. Connect picks the transfer from the first payload byte
 * and opens a session per controller id; Data collects what arrives, SendNext lets outgoing blocks
 * go one at a time, and End puts the result into effect when the connection ends. The setters
 * plant contents and faults, the getters return copies. Both lock mutex_, whereas Handle and what
 * it calls run under the lock taken in Attach's handler and must not lock again.
 */
#include "kvo/emulator/ControllerTransfers.h"

#include <algorithm>

#include "kvo/emulator/ControllerApplication.h"

namespace kvo::emulator {

namespace {

using Bytes = ControllerTransfers::Bytes;

constexpr std::uint8_t kDownloadStart = 7, kUploadStart = 10, kStoreStart = 15;
constexpr std::uint8_t kPositive = 0x20;
constexpr std::uint8_t kUnknownCommand = 1;  // refusal reason
constexpr std::uint8_t kNoProject = 3;
constexpr std::size_t kFileBlock = 1000;

// Least significant byte first: E8 03 00 00 reads as 1000. Nothing checks the bounds here, so
// callers test the payload's size first. The top byte is widened before its shift because 0x80 or
// more would not fit a signed int.
std::uint32_t U32(const Bytes& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
void PutU32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back((v >> (8 * i)) & 0xFF);
}

// The total length a header block of a value table announces.
std::size_t ValueTotal(const Bytes& header) {
  std::size_t total = 0;
  // Entries take four bytes with the length in the last two: 01 00 10 00 adds 16. A tail shorter
  // than four bytes is left out, and unlike the image there is no end mark.
  for (std::size_t at = 0; at + 4 <= header.size(); at += 4) total += header[at + 2] | header[at + 3] << 8;
  return total;
}

// The total length the image's first block announces: its section
// descriptors (u16 id, u16 length) up to the end mark.
std::size_t ImageTotal(const Bytes& first) {
  std::size_t total = 0;
  for (std::size_t at = 0; at + 4 <= first.size(); at += 4) {
    const unsigned id = first[at] | first[at + 1] << 8, length = first[at + 2] | first[at + 3] << 8;
    // It takes both zeros to end the list: 04 00 0A 00, 05 00 0C 00, 00 00 00 00 announces 10 + 12
    // = 22 bytes.
    if (id == 0 && length == 0) break;
    total += length;
  }
  return total;
}

}  // namespace

void ControllerTransfers::Attach(ControllerEmulator& emulator) {
  // The handler keeps a bare this, so this object must outlive its use by the emulator.
  emulator.SetConnectionHandler(2, [this](ConnectionEvent event, const EmulatedConnection& c, const Bytes& payload,
                                          ConnectionActions& actions) {
    std::lock_guard lock(mutex_);
    return Handle(event, c, payload, actions);
  });
}

void ControllerTransfers::SetValueTable(std::vector<Bytes> blocks) {
  std::lock_guard lock(mutex_);
  valueTable_ = std::move(blocks);
}

void ControllerTransfers::SetStoredFile(Bytes file, std::uint32_t id1, std::uint32_t id2) {
  std::lock_guard lock(mutex_);
  storedFile_ = std::move(file);
  storedId1_ = id1;
  storedId2_ = id2;
  // The size is taken from storedFile_ because file has been moved from by now.
  app_.SetStoredProject(std::array<std::uint32_t, 3>{id1, id2, static_cast<std::uint32_t>(storedFile_.size())});
}

Bytes ControllerTransfers::StoredFile() const {
  std::lock_guard lock(mutex_);
  return storedFile_;
}

void ControllerTransfers::Refuse(std::uint8_t command, std::uint8_t reason) {
  std::lock_guard lock(mutex_);
  // Connect takes the first match, so a second reason for the same command has no effect until
  // ClearFaults.
  refusals_.emplace_back(command, reason);
}

void ControllerTransfers::AnswerImageBlock(std::size_t index, std::uint8_t status) {
  std::lock_guard lock(mutex_);
  blockAnswer_ = std::make_pair(index, status);
}

void ControllerTransfers::DisconnectAtImageBlock(std::size_t index, std::optional<std::uint8_t> status) {
  std::lock_guard lock(mutex_);
  blockDisconnect_ = std::make_pair(index, status);
}

void ControllerTransfers::SetUploadSizeDelta(int delta) {
  std::lock_guard lock(mutex_);
  sizeDelta_ = delta;
}

void ControllerTransfers::DisconnectAfterUploadBlocks(std::size_t blocks, bool disconnect) {
  std::lock_guard lock(mutex_);
  // Counts file blocks without the size block sent ahead of them: 0 leaves just the size block.
  uploadCut_ = blocks;
  uploadCutDisconnects_ = disconnect;
}

// Recorded transfers and stored contents stay. uploadCutDisconnects_ needs no reset, as it matters
// only while uploadCut_ is set.
void ControllerTransfers::ClearFaults() {
  std::lock_guard lock(mutex_);
  refusals_.clear();
  blockAnswer_.reset();
  blockDisconnect_.reset();
  sizeDelta_ = 0;
  uploadCut_.reset();
}

std::vector<ControllerTransfers::Download> ControllerTransfers::Downloads() const {
  std::lock_guard lock(mutex_);
  return downloads_;
}

std::vector<Bytes> ControllerTransfers::StoreRecords() const {
  std::lock_guard lock(mutex_);
  return storeRecords_;
}

std::vector<Bytes> ControllerTransfers::UploadRecords() const {
  std::lock_guard lock(mutex_);
  return uploadRecords_;
}

int ControllerTransfers::OpenSessions() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(sessions_.size());
}

ControllerTransfers::Session* ControllerTransfers::Find(std::uint8_t controllerId) {
  for (auto& s : sessions_) {
    if (s.controllerId == controllerId) return &s;
  }
  return nullptr;
}

std::optional<Bytes> ControllerTransfers::Handle(ConnectionEvent event, const EmulatedConnection& c,
                                                 const Bytes& payload, ConnectionActions& actions) {
  if (event == ConnectionEvent::Connect) {
    Session s;
    s.controllerId = c.controllerId;
    // Connect returns bytes for a refusal as well, so a refused connection also holds a session
    // until it ends.
    auto answer = Connect(s, payload, actions);
    if (answer) sessions_.push_back(std::move(s));
    return answer;
  }
  Session* s = Find(c.controllerId);
  if (!s) return Bytes{};
  switch (event) {
    case ConnectionEvent::Data: return Data(*s, payload, actions);
    // The response to one block releases the next.
    case ConnectionEvent::DataResponse: SendNext(*s, actions); return Bytes{};
    default: break;  // the connection ends
  }
  // End must come before the erase, because s points into sessions_.
  End(*s);
  std::erase_if(sessions_, [&](const Session& x) { return x.controllerId == c.controllerId; });
  return Bytes{};
}

// A positive answer opens with the command plus 0x20 (7 gives 0x27); a refusal repeats the command
// and adds a reason.
std::optional<Bytes> ControllerTransfers::Connect(Session& s, const Bytes& payload, ConnectionActions& actions) {
  if (payload.empty()) return Bytes{0, kUnknownCommand};
  const std::uint8_t command = payload[0];
  // Planted refusals win over the length checks. A refused download is still recorded, with its
  // start payload alone, so Downloads shows the attempt.
  for (const auto& [refused, reason] : refusals_) {
    if (refused == command) {
      if (command == kDownloadStart) downloads_.emplace_back().start = payload;
      return Bytes{command, reason};
    }
  }
  switch (command) {
    case kDownloadStart: {
      if (payload.size() < 16) return Bytes{command, kUnknownCommand};
      s.kind = Kind::Download;
      s.id1 = U32(payload, 1);
      s.id2 = U32(payload, 5);
      s.sameProject = payload[13] != 0;
      // Data and End work on downloads_.back(), so this entry has to stay the last one while the
      // session runs.
      downloads_.emplace_back().start = payload;
      // The controller sends its run values first when it runs the project.
      const bool valuesFirst = s.sameProject && !valueTable_.empty();
      if (valuesFirst) {
        // The first value block goes out along with the answer, the others as responses come in.
        // The answer's second byte is 1 to announce them.
        s.outgoing = valueTable_;
        SendNext(s, actions);
      }
      return Bytes{static_cast<std::uint8_t>(kDownloadStart + kPositive), static_cast<std::uint8_t>(valuesFirst)};
    }
    case kStoreStart: {
      if (payload.size() < 13) return Bytes{command, kUnknownCommand};
      s.kind = Kind::Store;
      s.id1 = U32(payload, 1);
      s.id2 = U32(payload, 5);
      s.size = U32(payload, 9);
      storeRecords_.push_back(payload);
      return Bytes{static_cast<std::uint8_t>(kStoreStart + kPositive)};
    }
    case kUploadStart: {
      uploadRecords_.push_back(payload);
      if (storedFile_.empty()) return Bytes{command, kNoProject};
      s.kind = Kind::Upload;
      const bool newManager = payload.size() > 1 && payload[1] != 0;
      // The delta falsifies just the announced size: with 2500 bytes stored and a delta of -1,
      // 2499 is announced and 2500 are still sent.
      const auto size = static_cast<std::uint32_t>(static_cast<std::int64_t>(storedFile_.size()) + sizeDelta_);
      // The ids of the project the controller runs, then those of the file.
      const auto running = app_.RunningProject();
      Bytes answer{static_cast<std::uint8_t>(kUploadStart + kPositive)};
      PutU32(answer, newManager && running ? (*running)[0] : 0);
      PutU32(answer, newManager && running ? (*running)[1] : 0);
      PutU32(answer, size);
      const bool values = newManager && !valueTable_.empty();
      if (newManager) {
        answer.push_back(1);
        PutU32(answer, storedId1_);
        PutU32(answer, storedId2_);
        answer.push_back(values ? 0 : 5);
      }
      // First a block that names the size, then the file, then the values.
      Bytes first;
      PutU32(first, size);
      s.outgoing.push_back(std::move(first));
      std::size_t blocks = 0;
      // 2500 bytes make blocks of 1000, 1000 and 500. With uploadCut_ at 2 the loop stops before
      // the third, and blocks stays at 2, which keeps the values back below.
      for (std::size_t at = 0; at < storedFile_.size(); at += kFileBlock, ++blocks) {
        if (uploadCut_ && blocks == *uploadCut_) break;
        const auto end = storedFile_.begin() + static_cast<std::ptrdiff_t>(std::min(at + kFileBlock, storedFile_.size()));
        s.outgoing.emplace_back(storedFile_.begin() + static_cast<std::ptrdiff_t>(at), end);
      }
      if (values && !(uploadCut_ && blocks == *uploadCut_)) {
        s.outgoing.insert(s.outgoing.end(), valueTable_.begin(), valueTable_.end());
      }
      // An uncut upload ends with a disconnect; a cut one does so only if that was asked for, and
      // otherwise falls silent with the connection open.
      s.disconnectAfter = !uploadCut_ || uploadCutDisconnects_;
      SendNext(s, actions);
      return answer;
    }
    default: return Bytes{command, kUnknownCommand};
  }
}

void ControllerTransfers::SendNext(Session& s, ConnectionActions& actions) {
  if (s.next < s.outgoing.size()) {
    actions.data.push_back(s.outgoing[s.next++]);
  } else if (s.disconnectAfter) {
    // Reached on the response that follows the last block. Clearing the flag keeps a further
    // response from requesting a second disconnect.
    s.disconnectAfter = false;
    actions.disconnect = Bytes{};
  }
}

std::optional<Bytes> ControllerTransfers::Data(Session& s, const Bytes& payload, ConnectionActions& actions) {
  if (s.kind == Kind::Store) {
    s.file.insert(s.file.end(), payload.begin(), payload.end());
    return Bytes{0};
  }
  if (s.kind != Kind::Download || downloads_.empty()) return Bytes{kUnknownCommand};
  Download& d = downloads_.back();
  // Phase 0 takes the info block, 1 the section descriptors, 2 the image data, 3 the value header
  // and 4 the value blocks, so a block's meaning depends on its place in the order.
  switch (s.phase) {
    case 0:
      d.info.assign(payload.begin(), payload.end());
      s.phase = 1;
      return Bytes{0};
    case 1:
    case 2: {
      // Counted before the faults are looked up: the descriptor block takes the first number,
      // image data the following ones.
      const std::size_t index = s.imageBlock++;
      if (blockDisconnect_ && blockDisconnect_->first == index) {
        if (blockDisconnect_->second) actions.disconnect = Bytes{*blockDisconnect_->second};
        return std::nullopt;
      }
      if (s.phase == 1) {
        d.firstBlock = payload;
        s.imageTotal = ImageTotal(payload);
        s.phase = 2;
      } else {
        d.blocks.push_back(payload);
        s.imageReceived += payload.size();
      }
      // The descriptor block does not count as received. With 1500 bytes announced, a block of 999
      // gets 0 and the next of 501 gets 1; with nothing announced, the descriptor block itself
      // completes the image.
      std::uint8_t status = s.imageReceived >= s.imageTotal ? 1 : 0;
      if (status == 1) {
        d.complete = true;
        s.phase = 3;
      }
      // A planted status changes the answer alone; phase and complete stay as the received bytes
      // left them.
      if (blockAnswer_ && blockAnswer_->first == index) status = blockAnswer_->second;
      return Bytes{status};
    }
    case 3:
      d.values.push_back(payload);
      s.valuesTotal = ValueTotal(payload);
      s.phase = 4;
      return Bytes{0};
    default:
      d.values.push_back(payload);
      s.valuesReceived += payload.size();
      return Bytes{0};
  }
}

void ControllerTransfers::End(Session& s) {
  // A download broken off midway leaves the running project as it was.
  if (s.kind == Kind::Download && !downloads_.empty() && downloads_.back().complete) {
    app_.SetRunningProject(std::array<std::uint32_t, 2>{s.id1, s.id2});
  }
  // A store takes effect only when exactly the announced number of bytes arrived; otherwise the
  // earlier file and its ids remain.
  if (s.kind == Kind::Store && s.file.size() == s.size) {
    storedFile_ = s.file;
    storedId1_ = s.id1;
    storedId2_ = s.id2;
    app_.SetStoredProject(std::array<std::uint32_t, 3>{s.id1, s.id2, s.size});
  }
}

}  // namespace kvo::emulator
