/*
 * Stamps text lines with date and time and passes them to a display callback, a log file or both.
 * Add drives the work: Stamp lays out a line for each target, the callback receives the whole list
 * of kept lines, and the file gets its line flushed at once. Order matters in the setters: the
 * callback must exist before display is switched on, and the append and keep-open choices must be
 * made while logging is off. The count of lines written decides whether opening starts the file
 * anew.
 */
#include "kvo/fwloader/DispLog.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "kvo/sys/Clock.h"

namespace kvo::fwloader {

namespace {

constexpr int kMaxDTPos = 200;

template <class... A>
std::string Printf(const char* format, A... args) {
  char text[64];
  std::snprintf(text, sizeof text, format, args...);
  return text;
}

}  // namespace

DispLog::~DispLog() { CloseFile(); }

void DispLog::InitDisplay(Display display) { display_ = std::move(display); }

// A file held open is switched to the new name at once; otherwise the next Add opens it. The line
// count is kept, so after a first line the newly named file is appended to.
void DispLog::SetLogName(std::string name) {
  logName_ = std::move(name);
  if (logLine_ && keepLogOpen_) {
    CloseFile();
    OpenFile();
  }
}

void DispLog::SetLogLine(bool on) {
  logLine_ = on;
  if (!keepLogOpen_) return;
  if (on) {
    OpenFile();
  } else {
    CloseFile();
  }
}

void DispLog::SetDisplayLine(bool on) {
  if (on && !display_) throw std::logic_error("Must call InitDisplay() before setting DisplayLine = true!");
  displayLine_ = on;
}

void DispLog::SetAppendToLog(bool on) {
  if (logLine_ || written_ > 0) throw std::logic_error("AppendToLog must be set before writing to log file!");
  appendToLog_ = on;
}

void DispLog::SetKeepLogOpen(bool on) {
  if (logLine_) throw std::logic_error("LogLine must be false before setting KeepLogOpen!");
  keepLogOpen_ = on;
}

void DispLog::SetDisplayDTPos(int pos) {
  if (pos > kMaxDTPos) throw std::logic_error("Maximum DisplayDTPos is " + std::to_string(kMaxDTPos) + "!");
  displayDTPos_ = pos;
}

void DispLog::SetLogDTPos(int pos) {
  if (pos > kMaxDTPos) throw std::logic_error("Maximum LogDTPos is " + std::to_string(kMaxDTPos) + "!");
  logDTPos_ = pos;
}

std::string DispLog::Stamp(std::string_view text, bool date, bool time, bool millis, int pos) const {
  const auto now = kvo::sys::Now();
  const std::string dateText = Printf("%2.2d/%2.2d/%4.4d", now.day, now.month, now.year);
  const std::string timeText =
      millis ? Printf("%2.2d:%2.2d:%2.2d.%3.3d", now.hour, now.minute, now.second, now.millisecond)
             : Printf("%2.2d:%2.2d:%2.2d", now.hour, now.minute, now.second);
  std::string line;
  if (pos <= 0) {
    if (date) line += dateText + separator_;
    if (time) line += timeText + separator_;
    line += text;
    return line;
  }
  line = text;
  // With pos 10 a short text is padded to 9 characters and the separator follows; a longer text is
  // not cut and pushes the stamp right.
  if (line.size() < static_cast<std::size_t>(pos - 1)) line.resize(static_cast<std::size_t>(pos - 1), ' ');
  line += separator_;
  if (date) line += dateText;
  if (date && time) line += separator_;
  if (time) line += timeText;
  return line;
}

void DispLog::Add(std::string_view text) {
  if (displayLine_ && display_) {
    // The loop below drops the oldest lines until displayLimit_ + 1 remain, so a limit of 0 still
    // shows the newest line.
    lines_.push_back(Stamp(text, showDate, showTime, showMillis, displayDTPos_));
    while (lines_.size() > static_cast<std::size_t>(displayLimit_) + 1) lines_.pop_front();
    display_(lines_);
  }
  if (logLine_) {
    const std::string line = Stamp(text, fileDate, fileTime, fileMillis, logDTPos_) + "\n";
    if (!file_) OpenFile();
    const bool ok = std::fwrite(line.data(), 1, line.size(), file_) == line.size() && std::fflush(file_) == 0;
    // Taken before CloseFile, whose fclose may change errno.
    const int error = errno;
    // A failed write counts too, so the next open appends instead of emptying the file.
    ++written_;
    if (!keepLogOpen_) CloseFile();
    if (!ok) throw std::runtime_error(std::string("File I/O error:") + std::strerror(error));
  }
}

void DispLog::OpenFile() {
  if (file_) return;
  // The first line of a run appends or starts the file anew; later ones
  // always go to its end.
  const bool fresh = written_ == 0 && !appendToLog_;
  file_ = std::fopen(logName_.c_str(), fresh ? "wb" : "ab");
  if (!file_) throw std::runtime_error(std::string("File I/O error:") + std::strerror(errno));
}

void DispLog::CloseFile() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
}

int LogModeFromCommandLine(std::string_view commandLine) {
  int mode = 0;
  for (char c : commandLine) {
    if (c == 'd' || c == 'D') mode |= 1;
    if (c == 'v' || c == 'V') mode |= 2;
  }
  return mode;
}

}  // namespace kvo::fwloader
