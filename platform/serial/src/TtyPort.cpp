/*
 * Opens a terminal device, makes it raw and exclusive, and drives it with non-blocking calls and
 * poll. OpenPort looks up a path and hands it to OpenDevice, which locks and configures the device
 * before it builds a TtyPort around the descriptor. Waits in poll also watch an eventfd, which is
 * how one thread ends another's wait. Written bytes are reported to NoteWritten, which with line
 * timing moves the moment the line falls free; Drain and Status read that moment. Once Close has
 * set the closed flag, later reads, writes and drains return Closed.
 */
#include "kvo/serial/TtyPort.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>

#include "kvo/registry/Registry.h"

namespace kvo::serial {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// B0 doubles as the "unsupported" answer and both callers test for it: passed on to termios it
// would mean hang up, not a speed. The list matches IsSupportedBitRate, so a new rate has to go
// into both.
speed_t SpeedOf(std::uint32_t rate) {
  switch (rate) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    default: return B0;
  }
}

// Serves both open and flock: a terminal marked exclusive fails open with EBUSY, while a lock held
// elsewhere fails flock with EWOULDBLOCK, and both come out as Busy.
Error OpenErrorOf(int err) {
  switch (err) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case ENOTDIR:
      return Error::NotFound;
    case EBUSY:
    case EWOULDBLOCK:
      return Error::Busy;
    case EACCES:
    case EPERM:
      return Error::AccessDenied;
    default:
      return Error::Failed;
  }
}

// Unix98 pseudo-terminal slaves have majors 136..143.
bool IsPseudoTerminal(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  const unsigned maj = major(st.st_rdev);
  return maj >= 136 && maj <= 143;
}

int PollTimeoutMs(Clock::time_point deadline) {
  const auto left = deadline - Clock::now();
  if (left <= 0ns) return 0;
  // Round up so a wait never ends a little before its deadline.
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

class TtyPort final : public Port {
 public:
  TtyPort(int fd, int wakeFd, std::uint32_t rate, bool lineTiming)
      : fd_(fd), wakeFd_(wakeFd), rate_(rate), lineTiming_(lineTiming), lineFreeAt_(Clock::now()) {}
  ~TtyPort() override { Close(); }

  // Tries the write before it looks at the time, so even a zero time-out moves whatever fits at
  // once. The deadline is fixed at the start and covers the whole block, not each partial write.
  IoResult Write(std::span<const std::uint8_t> data, std::chrono::milliseconds timeout) override {
    IoResult r;
    if (closed_.load()) return {Error::Closed, 0, 0};
    const auto deadline = Clock::now() + timeout;
    while (r.count < data.size()) {
      const ssize_t n = ::write(fd_, data.data() + r.count, data.size() - r.count);
      if (n > 0) {
        NoteWritten(static_cast<std::size_t>(n));
        r.count += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      // EAGAIN means the driver's buffer is full, which is no failure: the code below waits for
      // room and tries again. The count so far goes along with a real error, so the caller knows
      // how much was accepted.
      if (n < 0 && errno != EAGAIN) return Failure(r.count, errno);
      pollfd p[2] = {{fd_, POLLOUT, 0}, {wakeFd_, POLLIN, 0}};
      const int waitMs = PollTimeoutMs(deadline);
      if (waitMs == 0) return {Error::TimedOut, r.count, 0};
      const int pr = ::poll(p, 2, waitMs);
      if (pr < 0 && errno != EINTR) return Failure(r.count, errno);
      if (pr > 0 && (p[1].revents & POLLIN)) return {Error::Interrupted, r.count, 0};
      if (pr > 0 && (p[0].revents & (POLLHUP | POLLERR)) && !(p[0].revents & POLLOUT)) {
        hungUp_.store(true);
        return {Error::HungUp, r.count, 0};
      }
    }
    return r;
  }

  IoResult Drain(std::chrono::milliseconds timeout) override {
    if (closed_.load()) return {Error::Closed, 0, 0};
    const auto deadline = Clock::now() + timeout;
    // The driver's queue first; TIOCOUTQ has no wait of its own, so look
    // again after about the time the rest needs on the line.
    for (;;) {
      int queued = 0;
      if (::ioctl(fd_, TIOCOUTQ, &queued) != 0) return Failure(0, errno);
      if (queued <= 0) break;
      const auto now = Clock::now();
      if (now >= deadline) return {Error::TimedOut, 0, 0};
      // Sleeps for the time the queued bytes need, but no longer than the deadline or 20 ms. At
      // 9600 bit/s, 5 queued bytes give a sleep of about 5.2 ms; 96 would need 100 ms, so the
      // queue is looked at again after 20.
      const auto need = ByteTime() * queued;
      if (WaitForWake(now + std::min<Clock::duration>({need, deadline - now, Clock::duration(20ms)}))) {
        return {Error::Interrupted, 0, 0};
      }
    }
    if (!lineTiming_) {
      // What TIOCOUTQ does not count (the UART's own buffer) is short;
      // tcdrain waits for it.
      if (::tcdrain(fd_) != 0 && errno != EINTR) return Failure(0, errno);
      return {};
    }
    Clock::time_point freeAt;
    {
      std::lock_guard lock(lineMutex_);
      freeAt = lineFreeAt_;
    }
    // Sleeps to whichever comes first, then compares the two to tell success from a time-out. The
    // lock is already released here, so a writer or Status is not held up by the sleep. A moment
    // already past still gets one look at the eventfd.
    if (WaitForWake(std::min(freeAt, deadline))) return {Error::Interrupted, 0, 0};
    if (freeAt > deadline) return {Error::TimedOut, 0, 0};
    return {};
  }

  void PurgeOutput() override {
    if (closed_.load()) return;
    ::tcflush(fd_, TCOFLUSH);
    // Flushed bytes take no line time, so the line counts as free from now; otherwise the next
    // Drain would still wait for output that was thrown away.
    std::lock_guard lock(lineMutex_);
    lineFreeAt_ = Clock::now();
  }

  void PurgeInput() override {
    if (!closed_.load()) ::tcflush(fd_, TCIFLUSH);
  }

  IoResult Read(std::span<std::uint8_t> buffer, std::optional<std::chrono::milliseconds> timeout) override {
    if (closed_.load()) return {Error::Closed, 0, 0};
    const auto deadline = Clock::now() + timeout.value_or(0ms);
    for (;;) {
      pollfd p[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
      // Poll takes -1 as "wait forever", so the deadline computed above plays no part when no
      // time-out was given.
      const int waitMs = timeout ? PollTimeoutMs(deadline) : -1;
      const int pr = ::poll(p, 2, waitMs);
      if (pr < 0) {
        if (errno == EINTR) continue;
        return Failure(0, errno);
      }
      // Checked before the data, so an interrupt wins even when bytes have arrived; those stay in
      // the driver for a Read after ClearInterrupt.
      if (p[1].revents & POLLIN) return {Error::Interrupted, 0, 0};
      if (pr == 0) return {Error::TimedOut, 0, 0};
      if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
        const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
        if (n > 0) return {Error::None, static_cast<std::size_t>(n), 0};
        if (n == 0) {
          // A tty reads end-of-file only after a hang-up.
          hungUp_.store(true);
          return {Error::HungUp, 0, 0};
        }
        // The readiness was gone by the time of the read, or a signal came in: wait again against
        // the same deadline.
        if (errno == EAGAIN || errno == EINTR) continue;
        return Failure(0, errno);
      }
      if (p[0].revents & POLLNVAL) return {Error::Closed, 0, 0};
    }
  }

  // Nothing once closed: the descriptor number may belong to someone else
  // by then.
  void Interrupt() override {
    if (!closed_.load()) Wake();
  }

  // Reading an eventfd resets its counter to zero, so one call clears any number of earlier
  // interrupts. The descriptor is non-blocking, so with none pending the read returns at once.
  void ClearInterrupt() override {
    if (closed_.load()) return;
    std::uint64_t value = 0;
    [[maybe_unused]] ssize_t n = ::read(wakeFd_, &value, sizeof value);
  }

  bool SetBitRate(std::uint32_t bitsPerSecond) override {
    const speed_t speed = SpeedOf(bitsPerSecond);
    if (speed == B0 || closed_.load()) return false;
    termios t{};
    if (::tcgetattr(fd_, &t) != 0) return false;
    if (::cfsetispeed(&t, speed) != 0 || ::cfsetospeed(&t, speed) != 0) return false;
    if (::tcsetattr(fd_, TCSANOW, &t) != 0) return false;
    // Stored only after the device took the speed, so a refused change leaves BitRate and the line
    // timing on the old rate. Bytes already noted keep the time worked out at the rate they were
    // written with.
    rate_.store(bitsPerSecond);
    return true;
  }

  std::uint32_t BitRate() const override { return rate_.load(); }

  PortStatus Status() const override {
    PortStatus s;
    s.open = !closed_.load();
    s.bitRate = rate_.load();
    s.hungUp = hungUp_.load();
    if (s.open) {
      int queued = 0;
      if (::ioctl(fd_, TIOCOUTQ, &queued) == 0 && queued > 0) s.outputPending = static_cast<std::size_t>(queued);
      if (lineTiming_) {
        std::lock_guard lock(lineMutex_);
        const auto left = lineFreeAt_ - Clock::now();
        // Turns the remaining line time back into bytes: 50 ms left at 9600 bit/s, with 1,041,666
        // ns a byte, counts as 48.
        if (left > 0ns) s.outputPending += static_cast<std::size_t>(left / ByteTime());
      }
    }
    return s;
  }

  void Close() override {
    // The exchange lets only the first call go on, so an explicit Close followed by the destructor
    // does not close the descriptor numbers twice.
    if (closed_.exchange(true)) return;
    Wake();
    ::ioctl(fd_, TIOCNXCL);  // a device that stays open elsewhere must not stay locked
    ::close(fd_);            // also releases the flock
    ::close(wakeFd_);
  }

 private:
  // Ten bits a byte (start, eight data, stop) times 10^9 ns, divided by the rate: 9600 gives
  // 1,041,666 ns. The lower bound of 1 keeps the division defined.
  Clock::duration ByteTime() const {
    const std::uint32_t rate = std::max<std::uint32_t>(rate_.load(), 1);
    return std::chrono::nanoseconds(10'000'000'000LL / rate);
  }

  // Raises the eventfd's counter. Waiters only poll it and never read it, so it stays readable,
  // and ends later waits too, until ClearInterrupt.
  void Wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
  }

  // Sleeps until the deadline; true when Interrupt() came first.
  bool WaitForWake(Clock::time_point deadline) {
    for (;;) {
      pollfd p{wakeFd_, POLLIN, 0};
      // A deadline already past becomes a zero wait, since ppoll rejects a negative time. Working
      // from the deadline on each round keeps signals from stretching the sleep.
      const auto left = std::max<Clock::duration>(deadline - Clock::now(), 0ns);
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      const timespec ts{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
      const int pr = ::ppoll(&p, 1, &ts, nullptr);
      if (pr > 0) return true;
      if (pr == 0 || errno != EINTR) return false;
    }
  }

  void NoteWritten(std::size_t bytes) {
    if (!lineTiming_) return;
    std::lock_guard lock(lineMutex_);
    // An idle line starts on the new bytes now, a busy one appends them. At 9600 bit/s, 96 bytes
    // written at 0 ms free the line at 100 ms; 96 more move that to 200 ms if written at 30 ms,
    // but to 250 ms if written at 150 ms.
    lineFreeAt_ = std::max(lineFreeAt_, Clock::now()) + ByteTime() * static_cast<long>(bytes);
  }

  IoResult Failure(std::size_t count, int err) {
    // A terminal whose other end has gone fails with EIO, so these codes are reported as a hang-up
    // and remembered for Status.
    if (err == EIO || err == ENXIO) {
      hungUp_.store(true);
      return {Error::HungUp, count, err};
    }
    return {Error::IoError, count, err};
  }

  const int fd_;
  const int wakeFd_;
  std::atomic<std::uint32_t> rate_;
  const bool lineTiming_;
  // Guards lineFreeAt_, which the writing side moves while Drain or Status may read it from
  // another thread; mutable because Status is const.
  mutable std::mutex lineMutex_;
  Clock::time_point lineFreeAt_;
  std::atomic<bool> closed_{false};
  // Set on a hang-up and not reset for the life of the object.
  std::atomic<bool> hungUp_{false};
};

OpenResult Fail(Error error, int err) {
  OpenResult r;
  r.error = error;
  r.systemError = err;
  return r;
}

}  // namespace

OpenResult OpenDevice(const std::filesystem::path& device, const OpenOptions& options) {
  if (device.empty()) return Fail(Error::NotFound, ENOENT);
  const speed_t speed = SpeedOf(options.bitRate);
  if (speed == B0) return Fail(Error::Failed, EINVAL);

  // O_NONBLOCK keeps open from waiting for a carrier and makes full or empty buffers show up as
  // EAGAIN, which Read and Write rely on. O_NOCTTY keeps the device from becoming the process's
  // controlling terminal.
  const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Fail(OpenErrorOf(errno), errno);
  auto fail = [fd](Error error, int err) {
    ::close(fd);
    return Fail(error, err);
  };
  if (!::isatty(fd)) return fail(Error::Failed, ENOTTY);
  // The advisory lock holds against root too; TIOCEXCL keeps out openers
  // that do not look at locks (root ignores it).
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return fail(OpenErrorOf(errno), errno);
  if (::ioctl(fd, TIOCEXCL) != 0) return fail(Error::Failed, errno);
  // From here on a failure must also lift the exclusive mark, which belongs to the terminal and
  // would outlast this descriptor if someone else holds the device open.
  auto failExcl = [&](int err) {
    ::ioctl(fd, TIOCNXCL);
    return fail(Error::Failed, err);
  };

  termios t{};
  if (::tcgetattr(fd, &t) != 0) return failExcl(errno);
  ::cfmakeraw(&t);
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK | ISTRIP | IGNBRK | BRKINT | PARMRK);
  t.c_iflag |= IGNPAR;  // keep bytes with framing errors: the protocol's checksum judges them
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  // CSIZE has to be cleared before CS8 is set, as it is a field of several bits. Without HUPCL the
  // last close does not drop the modem lines, and CLOCAL makes the driver ignore carrier detect.
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS | HUPCL);
  t.c_cflag |= CS8 | CLOCAL | CREAD;
  // With both at zero the driver does no waiting of its own; poll in Read does it, where the
  // eventfd can end it.
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  if (::cfsetispeed(&t, speed) != 0 || ::cfsetospeed(&t, speed) != 0) return failExcl(errno);
  if (::tcsetattr(fd, TCSANOW, &t) != 0) return failExcl(errno);
  // DTR and RTS held off; a pseudo-terminal has no modem lines.
  int lines = TIOCM_DTR | TIOCM_RTS;
  ::ioctl(fd, TIOCMBIC, &lines);
  ::tcflush(fd, TCIOFLUSH);

  const int wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd < 0) return failExcl(errno);

  bool lineTiming = false;
  switch (options.lineTiming) {
    case OpenOptions::LineTiming::On: lineTiming = true; break;
    case OpenOptions::LineTiming::Off: lineTiming = false; break;
    case OpenOptions::LineTiming::Auto: lineTiming = IsPseudoTerminal(fd); break;
  }
  OpenResult r;
  // The port owns both descriptors from here and closes them in Close.
  r.port = std::make_unique<TtyPort>(fd, wakeFd, options.bitRate, lineTiming);
  return r;
}

OpenResult OpenPort(int portNumber, const OpenOptions& options) {
  return OpenDevice(kvo::reg::PortDevice(portNumber), options);
}

}  // namespace kvo::serial
