/*
 * Runs the port against a real pseudo-terminal: the port opens the slave side while PtyMaster
 * plays the device at the other end, sending bytes, collecting output and reading back the line
 * settings. Each test makes its own pair, so no line state carries over. The cases cover set-up,
 * open errors, exclusive use, time-outs and interrupts, speed changes, line timing, hang-up and
 * use after Close.
 */
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kvo/registry/Registry.h"
#include "kvo/serial/TtyPort.h"
#include "kvo/testing/TempDir.h"

namespace kvo::serial {
namespace {

using namespace std::chrono_literals;

// The far end of a pseudo-terminal: the test plays the line's other side.
class PtyMaster {
 public:
  PtyMaster() {
    fd_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    // The path stays empty when any step fails, which a test can check before it opens the slave.
    // ptsname returns a static buffer, so the name is copied into the string.
    if (fd_ >= 0 && ::grantpt(fd_) == 0 && ::unlockpt(fd_) == 0) path_ = ::ptsname(fd_);
  }
  ~PtyMaster() { Close(); }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    // Marks the master as closed, so the destructor does nothing after a test has closed it by
    // hand to cause a hang-up.
    fd_ = -1;
  }
  const std::string& slave() const { return path_; }
  int fd() const { return fd_; }

  // The settings the slave side made (Linux reports them on the master).
  termios Settings() const {
    termios t{};
    ::tcgetattr(fd_, &t);
    return t;
  }
  // Collects until at least `want` bytes are there or the time is up, so the result may be shorter
  // or longer than asked; callers compare the whole vector.
  std::vector<std::uint8_t> ReadSome(std::size_t want, std::chrono::milliseconds timeout) {
    std::vector<std::uint8_t> got;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (got.size() < want && std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd_, POLLIN, 0};
      // Short waits of 20 ms bring the loop back to its deadline check when nothing arrives.
      if (::poll(&p, 1, 20) <= 0) continue;
      std::uint8_t buf[256];
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n > 0) got.insert(got.end(), buf, buf + n);
    }
    return got;
  }
  void Write(const std::vector<std::uint8_t>& bytes) {
    // A failed ASSERT leaves only this helper; the calling test is marked as failed but runs on.
    ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

 private:
  int fd_ = -1;
  std::string path_;
};

TEST(TtyPortTest, OpensThroughThePortMapRaw8N1At9600) {
  PtyMaster pty;
  ASSERT_FALSE(pty.slave().empty());
  ASSERT_TRUE(kvo::reg::SetPortDevice(4, pty.slave()));
  auto r = OpenPort(4);
  ASSERT_TRUE(r.port) << ErrorName(r.error);

  const termios t = pty.Settings();
  EXPECT_EQ(cfgetospeed(&t), B9600);
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP), 0u);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);

  // Bytes go through unchanged, control bytes included.
  const std::vector<std::uint8_t> out = {0x02, 0x0D, 0x0A, 0x11, 0x13, 0x03, 0x10, 0xFF, 0x00};
  // The block holds bytes a terminal in its usual mode would act on: 0x11 and 0x13 are flow
  // control, 0x03 is the interrupt key, 0x0D and 0x0A are subject to line-end translation.
  ASSERT_TRUE(r.port->Write(out, 1000ms).ok());
  EXPECT_EQ(pty.ReadSome(out.size(), 5s), out);
  pty.Write(out);
  std::vector<std::uint8_t> in;
  // Read hands over what is there at the moment, so the nine bytes may come in several pieces.
  while (in.size() < out.size()) {
    std::uint8_t buf[64];
    auto rr = r.port->Read(buf, 5s);
    ASSERT_TRUE(rr.ok()) << ErrorName(rr.error);
    in.insert(in.end(), buf, buf + rr.count);
  }
  EXPECT_EQ(in, out);
}

TEST(TtyPortTest, OpenErrorsAreDistinct) {
  kvo::testing::TempDir dir;
  { std::ofstream(dir / "plain") << "not a tty"; }
  struct Case {
    std::filesystem::path device;
    Error expected;
  } cases[] = {
      {dir / "missing", Error::NotFound},
      {"", Error::NotFound},
      {dir / "plain", Error::Failed},
  };
  // The plain file does open, and fails only at the terminal check, hence Failed; the empty path
  // is turned away before any open call.
  for (const auto& c : cases) {
    auto r = OpenDevice(c.device);
    EXPECT_FALSE(r.port) << c.device;
    EXPECT_EQ(r.error, c.expected) << c.device;
  }
  // A port number without a map entry is /dev/ttyS<n-1>; port 0 names nothing.
  EXPECT_EQ(OpenPort(0).error, Error::NotFound);
}

TEST(TtyPortTest, SecondOpenIsBusyUntilTheFirstCloses) {
  PtyMaster pty;
  auto first = OpenDevice(pty.slave());
  ASSERT_TRUE(first.port);
  // Works within one process because flock ties the lock to the open file, not to the process.
  // Whether the exclusive mark or the lock stops the second open, the error is Busy.
  auto second = OpenDevice(pty.slave());
  EXPECT_FALSE(second.port);
  EXPECT_EQ(second.error, Error::Busy);
  first.port->Close();
  auto third = OpenDevice(pty.slave());
  EXPECT_TRUE(third.port) << ErrorName(third.error);
}

TEST(TtyPortTest, ReadTimesOutAndInterruptWakesIt) {
  PtyMaster pty;
  auto r = OpenDevice(pty.slave());
  ASSERT_TRUE(r.port);
  std::uint8_t buf[16];
  EXPECT_EQ(r.port->Read(buf, 30ms).error, Error::TimedOut);

  IoResult woken;
  std::thread reader([&] { woken = r.port->Read(buf, std::nullopt); });
  // May run before the reader has reached its poll. That does not matter, as the interrupt stays
  // pending, so the test needs no sleep to get the order right.
  r.port->Interrupt();
  reader.join();
  EXPECT_EQ(woken.error, Error::Interrupted);
  // Interrupted stays until cleared, then reading works again.
  EXPECT_EQ(r.port->Read(buf, 10ms).error, Error::Interrupted);
  r.port->ClearInterrupt();
  pty.Write({0x42});
  auto rr = r.port->Read(buf, 5s);
  EXPECT_TRUE(rr.ok());
  EXPECT_EQ(rr.count, 1u);
}

TEST(TtyPortTest, BitRateIsSetOnTheDevice) {
  PtyMaster pty;
  auto r = OpenDevice(pty.slave());
  ASSERT_TRUE(r.port);
  struct Case {
    std::uint32_t rate;
    speed_t speed;
  } cases[] = {{19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}, {9600, B9600}};
  for (const auto& c : cases) {
    ASSERT_TRUE(r.port->SetBitRate(c.rate)) << c.rate;
    const termios t = pty.Settings();
    EXPECT_EQ(cfgetospeed(&t), c.speed) << c.rate;
    EXPECT_EQ(r.port->BitRate(), c.rate);
  }
  // The last accepted rate was 9600, so the check after this refusal shows that a rejected rate
  // leaves the stored one alone.
  EXPECT_FALSE(r.port->SetBitRate(14400));
  EXPECT_EQ(r.port->BitRate(), 9600u);
}

TEST(TtyPortTest, LineTimingMakesDrainTakeTheLineTime) {
  PtyMaster pty;
  auto r = OpenDevice(pty.slave());  // a pseudo-terminal: line timing by default
  ASSERT_TRUE(r.port);
  // 96 bytes at 9600 bit/s are 100 ms on a line.
  const std::vector<std::uint8_t> block(96, 0x55);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(r.port->Write(block, 1000ms).ok());
  // The bytes count as pending through the line timing, even though a pseudo-terminal passes them
  // on at once.
  EXPECT_GT(r.port->Status().outputPending, 0u);
  ASSERT_TRUE(r.port->Drain(2000ms).ok());
  // Measured from before the write. The modelled time is 96 times 1,041,666 ns, a hair under 100
  // ms, so a bound of exactly 100 could fail.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 95ms);
  EXPECT_EQ(r.port->Status().outputPending, 0u);

  // A drain that cannot finish in time says so.
  ASSERT_TRUE(r.port->Write(block, 1000ms).ok());
  // About 100 ms of line time are outstanding against 10 ms allowed. The purge then sets the line
  // free, so the same 10 ms are enough.
  EXPECT_EQ(r.port->Drain(10ms).error, Error::TimedOut);
  // Purging forgets what was not sent.
  r.port->PurgeOutput();
  EXPECT_TRUE(r.port->Drain(10ms).ok());
}

TEST(TtyPortTest, HangUpIsReported) {
  PtyMaster pty;
  auto r = OpenDevice(pty.slave());
  ASSERT_TRUE(r.port);
  pty.Close();
  std::uint8_t buf[8];
  // Closing the master ends the wait at once; whether the read then gives end-of-file or EIO, the
  // port reports HungUp.
  EXPECT_EQ(r.port->Read(buf, 1000ms).error, Error::HungUp);
  const std::uint8_t one[] = {1};
  EXPECT_EQ(r.port->Write(one, 100ms).error, Error::HungUp);
  EXPECT_TRUE(r.port->Status().hungUp);
}

TEST(TtyPortTest, ClosedPortRefusesWork) {
  PtyMaster pty;
  auto r = OpenDevice(pty.slave());
  ASSERT_TRUE(r.port);
  r.port->Close();
  std::uint8_t buf[4] = {};
  // The closed flag is tested before the descriptor is touched, so these calls return without
  // using up their time-outs.
  EXPECT_EQ(r.port->Read(buf, 10ms).error, Error::Closed);
  EXPECT_EQ(r.port->Write(buf, 10ms).error, Error::Closed);
  EXPECT_FALSE(r.port->Status().open);
}

}  // namespace
}  // namespace kvo::serial
