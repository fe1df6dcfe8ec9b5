/*
 * Carries length-prefixed binary messages over Unix stream sockets between processes of the same
 * user, and prepares the private folder, lock file and socket they meet at. A sender starts with
 * Message, appends arguments to the Writer, then passes the result of Finish to Send. Receive
 * reads the prefix and then the body, and Parse takes off the header and leaves a Reader standing
 * at the arguments. A Reader keeps its position and a failure flag, so a run of reads can be
 * judged once at the end.
 */
#include "kvo/com/Wire.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace kvo::com::wire {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The terminating null must fit as well, so a path as long as sun_path is refused and not cut
// short: with a 108-byte sun_path, 107 characters are the most that pass.
bool FillAddress(const fs::path& path, sockaddr_un* address) {
  const std::string p = path.string();
  if (p.empty() || p.size() >= sizeof(address->sun_path)) return false;
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  std::memcpy(address->sun_path, p.c_str(), p.size() + 1);
  return true;
}

void SetError(std::string* error, std::string text) {
  if (error) *error = std::move(text);
}

// 2500 ms becomes 2 s and 500000 µs. Zero stays zero, which the socket options read as no limit.
timeval TimeVal(std::chrono::milliseconds limit) {
  return timeval{static_cast<time_t>(limit.count() / 1000), static_cast<suseconds_t>(limit.count() % 1000 * 1000)};
}

}  // namespace

// The first source that is set and not empty wins: the given variable as the complete path, then
// XDG_RUNTIME_DIR plus the name, then the temporary folder. mkdir makes the last path component
// only, so the parent must exist.
std::optional<fs::path> PrivateFolder(const char* variable, const std::string& name, std::string* error) {
  fs::path folder;
  if (const char* named = variable ? std::getenv(variable) : nullptr; named && *named) {
    folder = named;
  } else if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    folder = fs::path(runtime) / name;
  } else {
    // The temporary folder is shared by the machine's users, so the user id keeps their folders
    // apart.
    folder = fs::temp_directory_path() / (name + "-" + std::to_string(::getuid()));
  }
  // An existing folder is the normal case after the first run; the checks below apply to it just
  // as to a new one.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    SetError(error, "cannot make " + folder.string() + ": " + std::strerror(errno));
    return std::nullopt;
  }
  struct stat st {};
  // lstat does not follow a link, so a symbolic link at this place is refused even when it leads
  // to a folder.
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    SetError(error, folder.string() + " is not a folder");
    return std::nullopt;
  }
  if (st.st_uid != ::getuid()) {
    SetError(error, folder.string() + " belongs to another user");
    return std::nullopt;
  }
  // Ours: nobody else may look in.
  if ((st.st_mode & 0077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
    SetError(error, "cannot make " + folder.string() + " private");
    return std::nullopt;
  }
  return folder;
}

// The kernel supplies these credentials, so the answer does not depend on anything the peer sends.
// A failed query counts as another user.
bool PeerIsSameUser(int fd) {
  ucred cred{};
  socklen_t length = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || length != sizeof cred) return false;
  return cred.uid == ::getuid();
}

// The caller owns the returned descriptor. -1 covers a path that does not fit, a failed connect
// and a server run by another user.
int Connect(const fs::path& socketPath) {
  sockaddr_un address;
  if (!FillAddress(socketPath, &address)) return -1;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0 || !PeerIsSameUser(fd)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int Listen(const fs::path& socketPath, std::string* error) {
  sockaddr_un address;
  if (!FillAddress(socketPath, &address)) {
    SetError(error, "socket path too long: " + socketPath.string());
    return -1;
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    SetError(error, std::string("socket: ") + std::strerror(errno));
    return -1;
  }
  // The caller owns the name: a socket file there is a dead server's.
  ::unlink(socketPath.c_str());
  // bind fails if the name still exists, hence the unlink before it. The mode is narrowed before
  // listen, so no client can connect while the file still has its default permissions.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::chmod(socketPath.c_str(), 0600) != 0 || ::listen(fd, 64) != 0) {
    SetError(error, "cannot listen on " + socketPath.string() + ": " + std::strerror(errno));
    ::close(fd);
    return -1;
  }
  return fd;
}

// -1 means either a failed accept or a peer of another user, which is already closed. Only sending
// gets a time limit here.
int Accept(int listener, std::chrono::milliseconds sendTimeLimit) {
  const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return -1;
  if (!PeerIsSameUser(fd)) {
    ::close(fd);
    return -1;
  }
  SetSendTimeLimit(fd, sendTimeLimit);
  return fd;
}

// The lock lasts as long as the returned descriptor stays open, so the caller keeps it and closes
// it to unlock. At least one attempt is made, even with a zero timeout.
int LockFile(const fs::path& file, std::chrono::milliseconds timeout) {
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
    // Only a lock held elsewhere or a signal is worth another try; waiting does not cure other
    // errors.
    if (errno != EWOULDBLOCK && errno != EINTR) break;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(10ms);
  }
  ::close(fd);
  return -1;
}

// A send that blocks longer than this fails, which makes Send return false.
void SetSendTimeLimit(int fd, std::chrono::milliseconds limit) {
  const timeval tv = TimeVal(limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

void SetReceiveTimeLimit(int fd, std::chrono::milliseconds limit) {
  const timeval tv = TimeVal(limit);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

// ---- messages ----------------------------------------------------------------------

Writer& Writer::U8(std::uint8_t v) {
  bytes_.push_back(v);
  return *this;
}

// Low byte first: 0x1234 goes out as 34 12.
Writer& Writer::U16(std::uint16_t v) {
  bytes_.push_back(static_cast<std::uint8_t>(v));
  bytes_.push_back(static_cast<std::uint8_t>(v >> 8));
  return *this;
}

Writer& Writer::U32(std::uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  return *this;
}

Writer& Writer::U64(std::uint64_t v) {
  U32(static_cast<std::uint32_t>(v));
  return U32(static_cast<std::uint32_t>(v >> 32));
}

Writer& Writer::Bytes(std::span<const std::uint8_t> b) {
  U32(static_cast<std::uint32_t>(b.size()));
  bytes_.insert(bytes_.end(), b.begin(), b.end());
  return *this;
}

// Data2 takes the low half of the second word, which gives the same bytes as writing Data2 and
// then Data3 with U16.
Writer& Writer::Guid(const GUID& g) {
  U32(g.Data1);
  U32(static_cast<std::uint32_t>(g.Data2) | (static_cast<std::uint32_t>(g.Data3) << 16));
  for (auto b : g.Data4) U8(b);
  return *this;
}

// Expects four bytes reserved at the front and fills them with the count of the bytes after them:
// a bare header of 1 + 4 + 4 + 4 bytes gives 13. The returned reference is to the Writer's own
// buffer, so the Writer must outlive its use.
std::vector<std::uint8_t>& Writer::Finish() {
  const auto length = static_cast<std::uint32_t>(bytes_.size() - 4);
  for (int i = 0; i < 4; ++i) bytes_[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(length >> (8 * i));
  return bytes_;
}

// The first read past the end clears ok_, and the reads after it then return 0 without moving.
std::uint8_t Reader::U8() {
  if (!ok_ || at_ + 1 > body_.size()) {
    ok_ = false;
    return 0;
  }
  return body_[at_++];
}

// If only the low byte was there, the result is 0 and not half a value.
std::uint16_t Reader::U16() {
  const std::uint16_t low = U8();
  const std::uint16_t high = U8();
  return ok_ ? static_cast<std::uint16_t>(low | (high << 8)) : 0;
}

std::uint32_t Reader::U32() {
  if (!ok_ || at_ + 4 > body_.size()) {
    ok_ = false;
    return 0;
  }
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(body_[at_ + static_cast<std::size_t>(i)]) << (8 * i);
  at_ += 4;
  return v;
}

std::uint64_t Reader::U64() {
  const std::uint64_t low = U32();
  const std::uint64_t high = U32();
  return ok_ ? low | (high << 32) : 0;
}

// The span points into the Reader's own body, so it is valid only while that lives. The length is
// compared with what remains, as at_ never exceeds the size and the subtraction cannot wrap.
std::span<const std::uint8_t> Reader::Bytes() {
  const std::uint32_t length = U32();
  if (!ok_ || length > body_.size() - at_) {
    ok_ = false;
    return {};
  }
  std::span<const std::uint8_t> b(body_.data() + at_, length);
  at_ += length;
  return b;
}

GUID Reader::Guid() {
  GUID g;
  g.Data1 = U32();
  const std::uint32_t w = U32();
  g.Data2 = static_cast<std::uint16_t>(w);
  g.Data3 = static_cast<std::uint16_t>(w >> 16);
  for (auto& b : g.Data4) b = U8();
  return g;
}

Writer Message(std::uint8_t kind, std::uint32_t callId, std::uint32_t handle, std::uint32_t method) {
  Writer w;
  w.U8(kind).U32(callId).U32(handle).U32(method);
  return w;
}

// A short body is refused before either output is touched. The fields are read in the order in
// which Message writes them.
bool Parse(std::vector<std::uint8_t> body, Header* header, Reader* arguments) {
  if (body.size() < kHeaderSize) return false;
  Reader r(std::move(body));
  header->kind = r.U8();
  header->callId = r.U32();
  header->handle = r.U32();
  header->method = r.U32();
  *arguments = std::move(r);
  return true;
}

// A stream socket may take only part of the data, so the loop goes on from where it stopped.
// MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would end the process.
// After false, part of the message may already be out, so the stream cannot carry another one.
bool Send(int fd, std::vector<std::uint8_t>& message) {
  std::size_t done = 0;
  while (done < message.size()) {
    const ssize_t n = ::send(fd, message.data() + done, message.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
  return true;
}

namespace {
// A return of 0 from recv is the peer's orderly close and counts as failure, as does a time limit
// that runs out.
bool ReadAll(int fd, std::uint8_t* out, std::size_t length) {
  std::size_t done = 0;
  while (done < length) {
    const ssize_t n = ::recv(fd, out + done, length - done, 0);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
  return true;
}
}  // namespace

bool Receive(int fd, Header* header, Reader* arguments) {
  std::uint8_t prefix[4];
  if (!ReadAll(fd, prefix, 4)) return false;
  const std::uint32_t length = prefix[0] | (prefix[1] << 8) | (prefix[2] << 16) | (static_cast<std::uint32_t>(prefix[3]) << 24);
  // Checked before the buffer is made, so a prefix cannot ask for more memory than kMaxMessage.
  if (length < kHeaderSize || length > kMaxMessage) return false;
  std::vector<std::uint8_t> body(length);
  if (!ReadAll(fd, body.data(), length)) return false;
  return Parse(std::move(body), header, arguments);
}

Writer Hello(std::uint32_t magic, std::uint32_t version) {
  auto hello = Message(kHello, 0, 0, 0);
  hello.U32(magic).U32(version).U32(static_cast<std::uint32_t>(::getpid()));
  return hello;
}

// The magic must be read before the version, as Hello writes them; the process id after them is
// left unread.
bool ReceiveHello(int fd, std::uint32_t magic, std::uint32_t version, std::chrono::milliseconds wait) {
  SetReceiveTimeLimit(fd, wait);
  Header h;
  Reader r;
  const bool hello = Receive(fd, &h, &r) && h.kind == kHello && r.U32() == magic && r.U32() == version;
  // Zero lifts the limit again, so later receives may wait as long as the peer is silent.
  SetReceiveTimeLimit(fd, std::chrono::milliseconds(0));
  return hello;
}

}  // namespace kvo::com::wire
