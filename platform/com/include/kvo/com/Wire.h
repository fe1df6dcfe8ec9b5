#pragma once
// How a client program reaches a local server of this user: a Unix-domain
// socket in a private folder, the peer's user checked, and length-prefixed
// little-endian messages on it.
//
// A message: u32 length of what follows, then u8 kind, u32 call id, u32
// object handle, u32 method and the arguments. Calls are answered by a
// Return with the same call id; Posts are not answered; a Release gives
// references to an object back; the server greets each connection with a
// Hello. Arguments are numbers, byte buffers (u32 length and the bytes) and
// object handles (u32, 0 for none). Every read is checked against what the
// message holds.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kvo/com/Guid.h"

namespace kvo::com::wire {

// ---- the folder and the socket -----------------------------------------------

// The private folder of this user's servers of one kind: $<variable>, else
// $XDG_RUNTIME_DIR/<name>, else /tmp/<name>-<uid>. Made with mode 0700 when
// missing; a folder that is a link, is not ours, or that others may use is
// refused (nothing, with the reason).
std::optional<std::filesystem::path> PrivateFolder(const char* variable, const std::string& name,
                                                   std::string* error = nullptr);

// Whether the process at the other end of a connected socket runs as
// this user.
bool PeerIsSameUser(int fd);

// Connects to the socket; -1 when nobody listens there or the listener is
// another user's.
int Connect(const std::filesystem::path& socket);
// Binds and listens (a socket file left by an ended server is replaced);
// -1 on failure.
int Listen(const std::filesystem::path& socket, std::string* error = nullptr);

// Accepts a connection of this user (one of another user is closed) whose
// writes block at most `sendTimeLimit`; -1 when there is none.
int Accept(int listener, std::chrono::milliseconds sendTimeLimit);

// Takes an exclusive lock on a lock file, waiting at most `timeout`; the
// descriptor (closing it releases the lock), or -1.
int LockFile(const std::filesystem::path& file, std::chrono::milliseconds timeout);

// Sets how long a write (send) or a read (receive) may block; zero: no limit.
void SetSendTimeLimit(int fd, std::chrono::milliseconds limit);
void SetReceiveTimeLimit(int fd, std::chrono::milliseconds limit);

// ---- messages --------------------------------------------------------------------

enum Kind : std::uint8_t { kCall = 1, kReturn = 2, kPost = 3, kRelease = 4, kHello = 5 };

// Handle 0 is the server itself; its one method makes an object of a class.
inline constexpr std::uint32_t kServerHandle = 0;
inline constexpr std::uint32_t kCreateInstance = 1;

inline constexpr std::size_t kMaxMessage = 64 * 1024;
// The header after the length: kind, call id, handle, method.
inline constexpr std::size_t kHeaderSize = 13;

class Writer {
 public:
  Writer() { bytes_.resize(4); }  // room for the length
  Writer& U8(std::uint8_t v);
  Writer& U16(std::uint16_t v);
  Writer& U32(std::uint32_t v);
  Writer& U64(std::uint64_t v);
  Writer& I32(std::int32_t v) { return U32(static_cast<std::uint32_t>(v)); }
  Writer& Bytes(std::span<const std::uint8_t> b);
  Writer& Guid(const GUID& g);
  // The whole message with its length in front.
  std::vector<std::uint8_t>& Finish();
  std::size_t size() const { return bytes_.size() - 4; }

 private:
  std::vector<std::uint8_t> bytes_;
};

// A message body as read: every read past its end fails, and the reader
// stays failed.
class Reader {
 public:
  Reader() = default;
  explicit Reader(std::vector<std::uint8_t> body) : body_(std::move(body)) {}
  std::uint8_t U8();
  std::uint16_t U16();
  std::uint32_t U32();
  std::uint64_t U64();
  std::int32_t I32() { return static_cast<std::int32_t>(U32()); }
  // A byte buffer; its stated length must fit in what is left.
  std::span<const std::uint8_t> Bytes();
  GUID Guid();
  bool ok() const { return ok_; }
  bool AtEnd() const { return ok_ && at_ == body_.size(); }
  // Marks the message as not what its reader expected.
  void Fail() { ok_ = false; }

 private:
  std::vector<std::uint8_t> body_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

struct Header {
  std::uint8_t kind = 0;
  std::uint32_t callId = 0;
  std::uint32_t handle = 0;
  std::uint32_t method = 0;
};

Writer Message(std::uint8_t kind, std::uint32_t callId, std::uint32_t handle, std::uint32_t method);

// Splits a message body (what follows the length) into its header and a
// reader left at its arguments; false when it is too short for a header.
bool Parse(std::vector<std::uint8_t> body, Header* header, Reader* arguments);

// Writes a whole message; false when the connection is gone.
bool Send(int fd, std::vector<std::uint8_t>& message);
// Reads one message: its header read, the reader left at its arguments.
// False at the end of the connection, or for a message that is too long
// or too short.
bool Receive(int fd, Header* header, Reader* arguments);

// The greeting a server sends on every connection it accepts: its magic
// number, the protocol's version and its process id.
Writer Hello(std::uint32_t magic, std::uint32_t version);
// Reads the greeting within `wait`; false when none comes or it is not the
// expected server's.
bool ReceiveHello(int fd, std::uint32_t magic, std::uint32_t version, std::chrono::milliseconds wait);

}  // namespace kvo::com::wire
