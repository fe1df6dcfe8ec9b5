#pragma once
// The controller's side of the project transfers on connections to its
// application manager (RxId 2): a download (start record, project
// description, program image, the run values to keep), the store of the
// compressed project file, and the upload of that file with the
// controller's values. What arrives is recorded; faults are scripted.
//
// It keeps the running and stored project of a ControllerApplication up to
// date. Test support only.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kvo/emulator/ControllerEmulator.h"

namespace kvo::emulator {

class ControllerApplication;

class ControllerTransfers {
 public:
  using Bytes = std::vector<std::uint8_t>;

  explicit ControllerTransfers(ControllerApplication& app) : app_(app) {}
  // Takes over the connections to RxId 2.
  void Attach(ControllerEmulator& emulator);

  // ---- state ---------------------------------------------------------------
  // The controller's resource value table: the header block, then the data
  // blocks. Sent first at a download of the running project and after the
  // file at an upload; empty: the controller has no values to send.
  void SetValueTable(std::vector<Bytes> blocks);
  // The stored project file (as the PC compressed it) and its project ids.
  void SetStoredFile(Bytes file, std::uint32_t id1, std::uint32_t id2);
  Bytes StoredFile() const;

  // ---- faults ----------------------------------------------------------------
  // Refuses the start of that command (7 download, 15 store, 10 upload)
  // with [command][reason].
  void Refuse(std::uint8_t command, std::uint8_t reason);
  // Answers the image block `index` (0: the first block) with `status`.
  void AnswerImageBlock(std::size_t index, std::uint8_t status);
  // Leaves the image block `index` unanswered and disconnects with
  // [status] instead; without a status it stays silent.
  void DisconnectAtImageBlock(std::size_t index, std::optional<std::uint8_t> status);
  // Announces the stored file `delta` bytes longer than it is.
  void SetUploadSizeDelta(int delta);
  // Stops sending the file after `blocks` blocks and disconnects, or
  // stays silent.
  void DisconnectAfterUploadBlocks(std::size_t blocks, bool disconnect = true);
  // Back to a controller without faults.
  void ClearFaults();

  // ---- what arrived ------------------------------------------------------------
  struct Download {
    Bytes start;                    // the start record
    std::string info;               // the project description, as sent
    Bytes firstBlock;
    std::vector<Bytes> blocks;      // the image's data blocks
    std::vector<Bytes> values;      // the run values to keep: header, then data
    bool complete = false;          // the whole image arrived before the disconnect
  };
  // The downloads so far, in order.
  std::vector<Download> Downloads() const;
  // The start records of the stores and uploads, in order.
  std::vector<Bytes> StoreRecords() const;
  std::vector<Bytes> UploadRecords() const;
  // Connections open now.
  int OpenSessions() const;

 private:
  enum class Kind { None, Download, Store, Upload };
  struct Session {
    Kind kind = Kind::None;
    std::uint8_t controllerId = 0;
    // Download.
    int phase = 0;  // 0 info, 1 first block, 2 image, 3 values header, 4 values
    std::size_t imageTotal = 0, imageReceived = 0, imageBlock = 0;
    std::size_t valuesTotal = 0, valuesReceived = 0;
    bool sameProject = false;
    std::uint32_t id1 = 0, id2 = 0;
    // Store.
    std::uint32_t size = 0;
    Bytes file;
    // Upload and values first: what is still to go, one block at a time.
    std::vector<Bytes> outgoing;
    std::size_t next = 0;
    bool disconnectAfter = false;
  };

  std::optional<Bytes> Handle(ConnectionEvent event, const EmulatedConnection& c, const Bytes& payload,
                              ConnectionActions& actions);
  std::optional<Bytes> Connect(Session& s, const Bytes& payload, ConnectionActions& actions);
  std::optional<Bytes> Data(Session& s, const Bytes& payload, ConnectionActions& actions);
  void SendNext(Session& s, ConnectionActions& actions);
  void End(Session& s);
  Session* Find(std::uint8_t controllerId);

  ControllerApplication& app_;
  mutable std::mutex mutex_;
  std::vector<Session> sessions_;
  std::vector<Bytes> valueTable_;
  Bytes storedFile_;
  std::uint32_t storedId1_ = 0, storedId2_ = 0;
  std::vector<std::pair<std::uint8_t, std::uint8_t>> refusals_;
  std::optional<std::pair<std::size_t, std::uint8_t>> blockAnswer_;
  std::optional<std::pair<std::size_t, std::optional<std::uint8_t>>> blockDisconnect_;
  int sizeDelta_ = 0;
  std::optional<std::size_t> uploadCut_;
  bool uploadCutDisconnects_ = true;
  std::vector<Download> downloads_;
  std::vector<Bytes> storeRecords_, uploadRecords_;
};

}  // namespace kvo::emulator
