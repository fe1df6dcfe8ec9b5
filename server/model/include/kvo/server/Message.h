#pragma once
// Message boxes of the library. Every box the library shows goes through
// ShowMessage, so that the user-interface layer can be plugged in at one
// place and tests can answer boxes without a person.

#include <functional>
#include <string>
#include <string_view>

namespace kvo::server {

// Box kinds and answers, with the values the programs use.
enum MessageFlags : unsigned {
  MbOk = 0x0,
  MbOkCancel = 0x1,
  MbYesNoCancel = 0x3,
  MbYesNo = 0x4,
  MbIconStop = 0x10,
  MbIconQuestion = 0x20,
  MbIconExclamation = 0x30,
  MbIconInformation = 0x40,
};
enum MessageAnswer : int { IdOk = 1, IdCancel = 2, IdYes = 6, IdNo = 7 };

// Shows text (Windows-1252) with the application title as caption and
// returns the button that closed the box. Called from another thread, the
// box is shown by the main thread: an OK box is posted there and answers
// IdOk at once; a box with a choice waits for the main thread's answer (the
// user-interface layer's box gives its default answer when the main thread
// does not take it up in time).
int ShowMessage(std::string_view text, unsigned flags = MbOk);

// The function that shows a box: (text, caption, flags) -> answer. The
// default is the dialog provider's box (the user-interface layer's; in a
// run without a person its modal driver answers). Returns the
// previous function; an empty function restores the default.
using MessageHook = std::function<int(const std::string& text, const std::string& caption, unsigned flags)>;
MessageHook SetMessageHook(MessageHook hook);

}  // namespace kvo::server
