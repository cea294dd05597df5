// Files the tool reads and writes. Every path is untrusted: only regular files are
// read, within a size, and a written file replaces its target whole, by rename, from
// a temporary file created exclusively beside it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#if !defined(_WIN32)
#include <signal.h>
#endif

namespace skeln {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// The largest scene file read: far beyond any hand-written or exported scene, and
// small enough that its parsed form stays well under a gigabyte and a half.
constexpr uint64_t kMaxSceneBytes = uint64_t(64) << 20;

// The largest property list read; a real one is a few hundred bytes.
constexpr uint64_t kMaxPropertyListBytes = uint64_t(1) << 20;

// Opens a file for reading in binary. Anything but a regular file (a folder, a FIFO,
// a device) is refused before a byte is read: such a file may never end, or block the
// open itself. Throws HostError "<path>: cannot read <what>: <reason>".
FilePtr openRegularFile(const std::string& path, const std::string& what);

// The whole content of a regular file of at most `maxBytes` bytes; throws HostError.
std::string readRegularFile(const std::string& path, const std::string& what, uint64_t maxBytes);

// Why `path` (links followed) is not a regular file that can be read ("it is a FIFO,
// not a regular file", "No such file or directory", ...), or "" when it is one. For a
// file that is handed to a loader by name and so cannot be opened and checked first.
std::string notRegularFileReason(const std::string& path);

// What forbids replacing `path` with a new file, or "" when nothing does: it may be
// absent or a regular file with a single link. A symbolic link, a folder, a FIFO or a
// device is left alone, and so is a file with other hard links (a rename would part
// it from them; writing into it would change every name).
std::string replaceProblem(const std::string& path);

// Whether two paths name the same existing file (symbolic links followed).
bool sameFile(const std::string& a, const std::string& b);

// Writes a file: `write` fills a temporary file beside `path` (created exclusively,
// so never through a planted link), which then replaces `path` by rename; a reader
// sees the old file or the new one, never a part of it. A replaced file keeps its
// permission bits. On any failure nothing is left behind and `path` is untouched;
// throws HostError "<path>: cannot write <what>: <reason>" (or what `write` throws).
void writeFileReplacing(const std::string& path, const std::string& what, const std::function<void(std::FILE*)>& write);
void writeFileReplacing(const std::string& path, const std::string& what, const std::string& content);

// From this call on, SIGINT, SIGTERM, SIGHUP and SIGPIPE first remove the temporary
// files being written, then end the process by the signal's default action, so the
// exit status still names the signal. A signal that is ignored stays ignored (see
// catchSignal). For a program's main(); does nothing on Windows.
void removeTemporariesOnSignals();

#if !defined(_WIN32)
// Sets `handler` for `sig`, with the signals above held back while it runs, unless
// `sig` is ignored: a signal ignored at start stays ignored, as a job started in the
// background or with nohup is not to be ended by Ctrl-C. Returns whether it was set;
// `old`, when given, receives the action in place before.
bool catchSignal(int sig, void (*handler)(int), struct sigaction* old);
#endif

// Removes the temporary files being written and ends the process by `sig`'s default
// action. Safe in a signal handler: for a handler that has to end the process itself.
[[noreturn]] void endBySignal(int sig);

}  // namespace skeln
