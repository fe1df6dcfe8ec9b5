#pragma once
// Starting a local server program for a client, and the server program's
// side of it: the program splits into a foreground process, which the
// client waits for (bounded), and the server in the background, which
// outlives both. The foreground ends with 0 once the server serves
// (handing on what the server said, such as its socket's name) or with 1
// once the server has ended without serving, so the client learns at once
// when there will be no server.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kvo::com {

// ---- the server program ----------------------------------------------------------

// Called first in main (before any thread) by a server that a client
// started. Returns, in the background process, the descriptor to hand to
// ServerReady; the foreground process never returns. -1 when the process
// could not split: it then serves as it is.
int ServeInBackground();
// Tells the starting process that the server serves; `text` is what the
// client gets (one line, no newline in it). Closes the descriptor.
void ServerReady(int& ready, std::string_view text = {});

// ---- the client ----------------------------------------------------------------------

struct ServerStart {
  bool started = false;   // the program could be run
  bool serving = false;   // it said it serves
  bool timedOut = false;  // it said nothing within the wait
  std::string text;       // what the server handed to ServerReady
  std::string error;      // why the program could not be run
};

// Runs `program` with `args` and waits at most `wait` until the server it
// starts serves or has ended without serving.
ServerStart StartServer(const std::filesystem::path& program, const std::vector<std::string>& args,
                        std::chrono::milliseconds wait);

}  // namespace kvo::com
