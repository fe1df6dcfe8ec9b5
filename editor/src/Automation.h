#pragma once
// The editor started by an automation client ("-Automation" or
// "-Embedding"): it offers the document's class and waits for its client,
// without a window, without a document until the client asks for one, and
// without reading the command lists; it ends when its client has released
// the document (or has gone).

#include <filesystem>
#include <string>

namespace kvo::ui {
class Application;
}

namespace kvo::editor {

// The servers' log, kept by one editor process: its lines name the process.
// When a client started the editor, the editor's output goes there too.
class AutomationNotes {
 public:
  AutomationNotes(const std::filesystem::path& folder, bool background);
  ~AutomationNotes();
  AutomationNotes(const AutomationNotes&) = delete;
  AutomationNotes& operator=(const AutomationNotes&) = delete;
  void Note(const std::string& text);

 private:
  int fd_ = -1;
};

// Serves the document's class until the client is done; the exit code.
// `ready` (or -1) learns the socket's path once it serves.
int ServeAutomation(kvo::ui::Application& app, const std::filesystem::path& folder, AutomationNotes& notes, int ready);

}  // namespace kvo::editor
