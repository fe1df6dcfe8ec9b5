#pragma once
// Effects outside the process that tests must see without a person: beeps,
// sounds, opening a document or page with its program, and the trace
// facility. Each goes through a replaceable function; the default
// implementation does the real thing.

#include <cstdint>
#include <functional>
#include <string>

namespace kvo::sys {

// Beep(frequency in Hz, duration in ms). Default: the terminal bell.
using BeepHook = std::function<void(unsigned frequency, unsigned durationMs)>;
// PlaySound(name of a sound or file). Default: nothing is played.
using SoundHook = std::function<void(const std::string& sound)>;
// ShellOpen(document, page or folder: a path or URL). Default: xdg-open as a
// child process with the target as its single argument. Returns success.
using ShellOpenHook = std::function<bool(const std::string& target)>;

void Beep(unsigned frequency, unsigned durationMs);
void PlaySound(const std::string& sound);
// False when the opener cannot be started. The default does not wait for
// the opener, which may stay as long as the program it started; when it
// ends in failure within kOpenerVerdict of its start (it found nothing to
// open the target with, or that program failed at once), `onLateFailure`
// is called on a thread of the platform's.
bool ShellOpen(const std::string& target, std::function<void()> onLateFailure = {});
inline constexpr std::uint64_t kOpenerVerdictMs = 15000;

// Install a replacement; an empty function restores the default. Returns
// the previous hook.
BeepHook SetBeepHook(BeepHook hook);
SoundHook SetSoundHook(SoundHook hook);
ShellOpenHook SetShellOpenHook(ShellOpenHook hook);

// The trace facility: the editor and its libraries build trace texts that
// are written nowhere. Kept as one function so a debugging session can
// route them (KVO_TRACE=1 sends them to stderr). A hook, when installed,
// receives every text instead (tests read what was traced).
using TraceHook = std::function<void(const std::string& text)>;
void Trace(const std::string& text);
TraceHook SetTraceHook(TraceHook hook);

}  // namespace kvo::sys
