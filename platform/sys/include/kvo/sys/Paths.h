#pragma once
// Folders and files as the programs reach them.

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace kvo::sys {

// The running executable and its folder (from /proc/self/exe); empty when
// it cannot be read.
std::filesystem::path ExecutableFile();
std::filesystem::path ExecutableFolder();

// The program folder of an executable's folder: when a whole path component
// is exactly "Debug" or "Release", the path is cut before that component
// ("/opt/x/Debug/Domaro" -> "/opt/x"); otherwise the folder itself.
// "/opt/ReleaseTools/domaro" stays as it is. Trailing separators are dropped.
std::filesystem::path ProgramFolderOf(const std::filesystem::path& exeFolder);

// The program folder of an executable file: ProgramFolderOf(its folder).
// "/opt/x/Debug/Domaro" gives "/opt/x"; "/opt/ReleaseTools/domaro" gives
// "/opt/ReleaseTools".
std::filesystem::path ProgramFolderOfExecutable(const std::filesystem::path& executable);

// ProgramFolderOf(ExecutableFolder()), unless KVO_PROGRAM_FOLDER is set in
// the environment (tests and the staged layout use it).
std::filesystem::path ProgramFolder();

// The child of `folder` whose name equals `name` without regard to ASCII
// case; an exact match wins over other spellings. Empty when none exists.
std::optional<std::filesystem::path> FindChildNoCase(const std::filesystem::path& folder,
                                                     std::string_view name);

// Resolves `relative` below `base` one component at a time without case
// ("Upload/upload.kvo" finds "upload/UPLOAD.KVO"). A component that does not
// exist keeps its given spelling (so the result can name a file to create).
std::filesystem::path ResolveNoCase(const std::filesystem::path& base,
                                    const std::filesystem::path& relative);

// Whether `name` matches a wildcard pattern ("*", "?") without ASCII case.
bool MatchesPattern(std::string_view name, std::string_view pattern);

// The regular files of `folder` whose names match `pattern` (as
// MatchesPattern), sorted by name (case-insensitive, then byte order), so
// runs are repeatable. A missing folder gives an empty list.
std::vector<std::filesystem::path> ListFiles(const std::filesystem::path& folder,
                                             std::string_view pattern);

// The same for sub-folders.
std::vector<std::filesystem::path> ListFolders(const std::filesystem::path& folder,
                                               std::string_view pattern);

// A temporary file for the new content of `target`: in the target's folder
// under a hidden name of its own kind ("." + the target's name + ".tmp-" and
// numbers), opened for writing, close-on-exec, and held by an exclusive
// lock (flock) until it is closed, so that a temporary of a live writer is
// told from one a killed writer left. Before it is made, the leftovers in
// the folder are removed (RemoveStaleTemporaries). Returns the descriptor,
// or -1 with errno set.
int CreateTemporaryBeside(const std::filesystem::path& target, std::filesystem::path& temporary);

// Removes the temporaries of CreateTemporaryBeside in `folder` that no live
// process holds: those of writers that were killed before they renamed or
// removed them. Other files are never touched.
void RemoveStaleTemporaries(const std::filesystem::path& folder);

// Whether a file name is one that CreateTemporaryBeside gives.
bool IsTemporaryName(std::string_view name);

// Makes `copy` a name of the present content of `file` without taking
// `file`'s name away even for a moment: a hard link where the file system
// has them, else a copy written as WriteFileAtomic writes. An older `copy`
// is replaced by one rename. Returns false (leaving `file` as it was and
// `copy` as it was) on any failure; `error` then holds a reason.
bool KeepCopy(const std::filesystem::path& file, const std::filesystem::path& copy, std::string* error = nullptr);

// Writes `bytes` to `target` through a temporary file in the same folder
// (CreateTemporaryBeside) that is flushed and renamed over the target, so a
// failure never leaves a half-written target. Returns false (and leaves the
// target as it was) on any failure; `error` then holds a reason for the user.
bool WriteFileAtomic(const std::filesystem::path& target, std::string_view bytes,
                     std::string* error = nullptr);

// The same for content made while it is written: `produce` hands its bytes
// in order to the writer it is given, which answers false once writing
// failed; `produce` returns false to give up. Nothing the size of the file
// needs to be held at once.
using ByteWriter = std::function<bool(std::string_view)>;
bool WriteFileAtomic(const std::filesystem::path& target, const std::function<bool(const ByteWriter&)>& produce,
                     std::string* error = nullptr);

// Creates a new empty file "<stem>-<unique><extension>" in `folder` that
// no other file had (created exclusively), so a caller may use the name,
// and names made from it, without touching anyone else's file. Empty when
// no file could be made there.
std::optional<std::filesystem::path> CreateUniqueFile(const std::filesystem::path& folder, std::string_view stem,
                                                      std::string_view extension);

// Reads a whole file; empty optional when it cannot be read.
std::optional<std::string> ReadFile(const std::filesystem::path& file);

}  // namespace kvo::sys
