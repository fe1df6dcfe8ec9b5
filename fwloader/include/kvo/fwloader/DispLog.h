#pragma once
// The loader's debug log: lines to a display pane, to a file, or both,
// each with optional date, time and millisecond stamps. Settings that
// cannot work as asked raise std::logic_error; a log file that cannot be
// opened raises std::runtime_error ("File I/O error:" and the system's
// text).

#include <cstdio>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

namespace kvo::fwloader {

class DispLog {
 public:
  // The pane the display lines go to: it is shown the whole list after
  // every change.
  using Display = std::function<void(const std::deque<std::string>& lines)>;

  DispLog() = default;
  ~DispLog();
  DispLog(const DispLog&) = delete;
  DispLog& operator=(const DispLog&) = delete;

  // Makes the display; the caller places the pane, with the scroll bars
  // of HorzBar and VertBar.
  void InitDisplay(Display display);
  bool HasDisplay() const { return static_cast<bool>(display_); }
  const std::deque<std::string>& DisplayLines() const { return lines_; }

  // Writes one line.
  void Add(std::string_view text);

  // ---- properties ----
  const std::string& LogName() const { return logName_; }
  void SetLogName(std::string name);
  const std::string& Separator() const { return separator_; }
  void SetSeparator(std::string separator) { separator_ = std::move(separator); }
  int DisplayLimit() const { return displayLimit_; }
  void SetDisplayLimit(int limit) { displayLimit_ = limit; }
  bool LogLine() const { return logLine_; }
  void SetLogLine(bool on);
  bool DisplayLine() const { return displayLine_; }
  void SetDisplayLine(bool on);
  bool AppendToLog() const { return appendToLog_; }
  void SetAppendToLog(bool on);
  bool KeepLogOpen() const { return keepLogOpen_; }
  void SetKeepLogOpen(bool on);
  int DisplayDTPos() const { return displayDTPos_; }
  void SetDisplayDTPos(int pos);
  int LogDTPos() const { return logDTPos_; }
  void SetLogDTPos(int pos);
  bool showDate = false, showTime = false, showMillis = false;
  bool fileDate = false, fileTime = false, fileMillis = false;
  bool horzBar = false, vertBar = false;

  // The line as it is written: stamps and separator per the flags and the
  // column (0: the stamps before the text).
  std::string Stamp(std::string_view text, bool date, bool time, bool millis, int pos) const;

 private:
  void OpenFile();
  void CloseFile();

  std::string logName_ = "Debug.Log";
  std::string separator_ = " ~ ";
  int displayLimit_ = 200;
  bool logLine_ = false;
  bool displayLine_ = false;
  bool appendToLog_ = true;
  bool keepLogOpen_ = false;
  int displayDTPos_ = 0;
  int logDTPos_ = 0;

  Display display_;
  std::deque<std::string> lines_;
  std::FILE* file_ = nullptr;
  long written_ = 0;  // lines written to the file in this run
};

// The log letters of a command line: "d" or "D" anywhere logs to the file
// (bit 0), "v" or "V" to the window (bit 1).
int LogModeFromCommandLine(std::string_view commandLine);

}  // namespace kvo::fwloader
