#include "Files.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(_WIN32)
#include <windows.h>
#else
#include <limits.h>
#include <pthread.h>
#include <time.h>
#endif

#include "FilesInternal.h"
#include "Host.h"

namespace skeln {

namespace {

// Opened in binary and not inherited by child processes; reads never wait for a
// writer (a FIFO would block the open itself until one came).
#if defined(_WIN32)
constexpr int kReadFlags = O_RDONLY | O_BINARY;
constexpr int kWriteFlags = O_WRONLY | O_CREAT | O_EXCL | O_BINARY;
#else
constexpr int kReadFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
constexpr int kWriteFlags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;
#endif

// The longest name of one folder entry on the file systems we write to.
constexpr size_t kMaxNameBytes = 255;

std::string kindOf(unsigned mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISCHR(mode)) return "a device";
#if !defined(_WIN32)
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISLNK(mode)) return "a symbolic link";
#endif
    return "a special file";
}

[[noreturn]] void cannotRead(const std::string& path, const std::string& what, const std::string& reason) {
    throw HostError(path + ": cannot read " + what + ": " + reason);
}

std::string mebibytes(uint64_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

#if defined(_WIN32)
// The file behind a path, links followed unless `link`; INVALID_HANDLE_VALUE when absent.
HANDLE openForInfo(const std::string& path, bool link) {
    return CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | (link ? FILE_FLAG_OPEN_REPARSE_POINT : 0), nullptr);
}
#endif

// Renames `from` over `to`, replacing an existing `to` (which a plain rename does not
// do on Windows); false with errno set on failure.
bool replaceFile(const std::string& from, const std::string& to) {
#if defined(_WIN32)
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
    errno = EACCES;
    return false;
#else
    return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}

// A name beside `path` for its temporary file. The target's own name is shortened as
// needed so that a valid target name never gives an invalid temporary one.
std::string temporaryName(const std::string& path, unsigned serial) {
#if defined(_WIN32)
    const size_t slash = path.find_last_of("/\\");
#else
    const size_t slash = path.find_last_of('/');
#endif
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    const std::string suffix = ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(serial);
    size_t keep = path.size() - start;
    if (keep + suffix.size() > kMaxNameBytes) {
        keep = kMaxNameBytes - suffix.size();
        // Never cut a UTF-8 character in two.
        while (keep > 0 && (static_cast<unsigned char>(path[start + keep]) & 0xC0) == 0x80) --keep;
    }
    return path.substr(0, start + keep) + suffix;
}

#if !defined(_WIN32)
// The temporary files that exist right now, for a signal handler to remove: a fixed
// table, as a handler may not allocate. A slot is free, being filled by its writer,
// held while the file exists, or taken by the handler. A file whose slot the writer
// has let go of no longer has the temporary name (it was renamed or removed).
enum : int { kSlotFree, kSlotFilling, kSlotHeld, kSlotTaken };
struct TempSlot {
    std::atomic<int> state{kSlotFree};
    char path[PATH_MAX];
};
static_assert(std::atomic<int>::is_always_lock_free, "read by a signal handler");
// More than the frames a sequence writes at once.
constexpr int kTempSlots = 300;
TempSlot g_tempSlots[kTempSlots];

const int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

sigset_t cleanupSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kCleanupSignals) sigaddset(&set, sig);
    return set;
}

// Holds back, on this thread, the signals that remove temporaries: a handler never
// runs here between the creation of a file and the registration of its name.
struct CleanupSignalsBlocked {
    sigset_t old;
    CleanupSignalsBlocked() {
        const sigset_t set = cleanupSignals();
        pthread_sigmask(SIG_BLOCK, &set, &old);
    }
    ~CleanupSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &old, nullptr); }
};

// A slot being filled with `name`, or -1 when none is free (the file is then written
// without the handler's care) or the name is too long to be opened anyway.
int claimSlot(const std::string& name) {
    if (name.size() >= sizeof g_tempSlots[0].path) return -1;
    for (int i = 0; i < kTempSlots; ++i) {
        int expected = kSlotFree;
        if (!g_tempSlots[i].state.compare_exchange_strong(expected, kSlotFilling)) continue;
        std::memcpy(g_tempSlots[i].path, name.c_str(), name.size() + 1);
        return i;
    }
    return -1;
}

double monotonicSeconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Async-signal-safe. A writer on another thread may be between creating a file and
// registering it: it is waited for, a second at most.
void removeTemporaries() {
    const double giveUp = monotonicSeconds() + 1.0;
    for (TempSlot& slot : g_tempSlots) {
        for (;;) {
            int state = slot.state.load();
            if (state == kSlotFilling && monotonicSeconds() < giveUp) continue;
            if (state == kSlotHeld && slot.state.compare_exchange_strong(state, kSlotTaken)) ::unlink(slot.path);
            break;
        }
    }
}

extern "C" void onCleanupSignal(int sig) { endBySignal(sig); }
#endif

// The temporary file: closed, and removed unless it was renamed into place.
struct TempFile {
    std::string path;
    std::FILE* file = nullptr;
    bool keep = false;
    int slot = -1;
    ~TempFile() {
        if (file) std::fclose(file);
        if (!keep && !path.empty()) ::unlink(path.c_str());
        releaseTemporary(slot);
    }
};

}  // namespace

int createTemporary(const std::string& name, int mode, int& slot) {
#if defined(_WIN32)
    slot = -1;
    return ::open(name.c_str(), kWriteFlags, mode);
#else
    CleanupSignalsBlocked blocked;
    slot = claimSlot(name);
    const int fd = ::open(name.c_str(), kWriteFlags, mode);
    const int e = errno;
    if (slot >= 0) g_tempSlots[slot].state.store(fd >= 0 ? kSlotHeld : kSlotFree);
    if (fd < 0) slot = -1;
    errno = e;
    return fd;
#endif
}

// After the file's name is gone; a slot the handler took stays taken.
void releaseTemporary(int slot) {
#if !defined(_WIN32)
    if (slot < 0) return;
    int expected = kSlotHeld;
    g_tempSlots[slot].state.compare_exchange_strong(expected, kSlotFree);
#else
    (void)slot;
#endif
}

FilePtr openRegularFile(const std::string& path, const std::string& what) {
    const int fd = ::open(path.c_str(), kReadFlags);
    if (fd < 0) cannotRead(path, what, std::strerror(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const std::string reason = "it is " + kindOf(unsigned(st.st_mode)) + ", not a regular file";
        ::close(fd);
        cannotRead(path, what, reason);
    }
    FilePtr f(::fdopen(fd, "rb"));
    if (!f) {
        const int e = errno;
        ::close(fd);
        cannotRead(path, what, std::strerror(e));
    }
    return f;
}

std::string readRegularFile(const std::string& path, const std::string& what, uint64_t maxBytes) {
    FilePtr f = openRegularFile(path, what);
    auto tooLarge = [&](const std::string& size) {
        cannotRead(path, what, "the file is " + size + ", over the limit of " + mebibytes(maxBytes));
    };
    struct stat st {};
    if (::fstat(::fileno(f.get()), &st) == 0 && uint64_t(st.st_size) > maxBytes)
        tooLarge(std::to_string(uint64_t(st.st_size)) + " bytes");
    std::string text;
    char buf[65536];
    size_t n;
    // The size was checked, but the file may grow while it is read.
    while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0) {
        if (text.size() + n > maxBytes) tooLarge("larger");
        text.append(buf, n);
    }
    if (std::ferror(f.get())) cannotRead(path, what, std::strerror(errno));
    return text;
}

std::string notRegularFileReason(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::strerror(errno);
    if (!S_ISREG(st.st_mode)) return "it is " + kindOf(unsigned(st.st_mode)) + ", not a regular file";
    if (::access(path.c_str(), R_OK) != 0) return std::strerror(errno);
    return "";
}

std::string replaceProblem(const std::string& path) {
#if defined(_WIN32)
    HANDLE h = openForInfo(path, true);
    if (h == INVALID_HANDLE_VALUE) return "";  // absent, or the write will say why
    BY_HANDLE_FILE_INFORMATION info{};
    const DWORD type = GetFileType(h);
    const bool known = GetFileInformationByHandle(h, &info) != 0;
    CloseHandle(h);
    if (type != FILE_TYPE_DISK) return "it is a device, not a regular file";
    if (!known) return "";
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return "it is a symbolic link, not a regular file";
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return "it is a folder, not a regular file";
    if (info.nNumberOfLinks > 1)
        return "it has " + std::to_string(info.nNumberOfLinks) + " hard links, which a new file would not share";
    return "";
#else
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return "";  // absent, or the write will say why
    if (!S_ISREG(st.st_mode)) return "it is " + kindOf(unsigned(st.st_mode)) + ", not a regular file";
    if (st.st_nlink > 1)
        return "it has " + std::to_string(st.st_nlink) + " hard links, which a new file would not share";
    return "";
#endif
}

bool sameFile(const std::string& a, const std::string& b) {
#if defined(_WIN32)
    BY_HANDLE_FILE_INFORMATION ia{}, ib{};
    HANDLE ha = openForInfo(a, false), hb = openForInfo(b, false);
    const bool known = ha != INVALID_HANDLE_VALUE && hb != INVALID_HANDLE_VALUE &&
                       GetFileInformationByHandle(ha, &ia) && GetFileInformationByHandle(hb, &ib);
    if (ha != INVALID_HANDLE_VALUE) CloseHandle(ha);
    if (hb != INVALID_HANDLE_VALUE) CloseHandle(hb);
    return known && ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber && ia.nFileIndexHigh == ib.nFileIndexHigh &&
           ia.nFileIndexLow == ib.nFileIndexLow;
#else
    struct stat sa {}, sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
#endif
}

void writeFileReplacing(const std::string& path, const std::string& what,
                        const std::function<void(std::FILE*)>& write) {
    auto fail = [&](const std::string& reason) { throw HostError(path + ": cannot write " + what + ": " + reason); };
    const std::string problem = replaceProblem(path);
    if (!problem.empty()) fail(problem);
    struct stat old {};
    const bool replacing = ::stat(path.c_str(), &old) == 0;

    // A unique name beside the target, so that the rename stays on one file system
    // and files written in parallel never share a temporary file. O_EXCL: a name
    // that exists, a planted link included, is never opened.
    TempFile tmp;
    static std::atomic<unsigned> serial{0};
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        const std::string name = temporaryName(path, serial++);
        // Private until it has the replaced file's permissions.
        fd = createTemporary(name, replacing ? 0600 : 0666, tmp.slot);
        if (fd >= 0) tmp.path = name;
        if (fd < 0 && errno != EEXIST) fail(std::strerror(errno));
    }
    if (fd < 0) fail("no free temporary name");
#if !defined(_WIN32)
    if (replacing && ::fchmod(fd, old.st_mode & 0777) != 0) {
        const int e = errno;
        ::close(fd);
        fail(std::strerror(e));
    }
#endif
    tmp.file = ::fdopen(fd, "wb");
    if (!tmp.file) {
        const int e = errno;
        ::close(fd);
        fail(std::strerror(e));
    }
    write(tmp.file);
    const bool written = !std::ferror(tmp.file) && std::fflush(tmp.file) == 0;
    const int e = errno;
    const int closed = std::fclose(tmp.file);
    tmp.file = nullptr;
    if (!written || closed != 0) fail(std::strerror(written ? errno : e));
    if (!replaceFile(tmp.path, path)) fail(std::strerror(errno));
    tmp.keep = true;
}

void writeFileReplacing(const std::string& path, const std::string& what, const std::string& content) {
    writeFileReplacing(path, what, [&](std::FILE* f) {
        if (!content.empty()) std::fwrite(content.data(), 1, content.size(), f);
    });
}

void removeTemporariesOnSignals() {
#if !defined(_WIN32)
    for (int sig : kCleanupSignals) {
        // A handler set before is kept.
        struct sigaction old {};
        if (::sigaction(sig, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) ||
            (old.sa_handler != SIG_DFL && old.sa_handler != SIG_IGN))
            continue;
        catchSignal(sig, onCleanupSignal, nullptr);
    }
#endif
}

#if !defined(_WIN32)
bool catchSignal(int sig, void (*handler)(int), struct sigaction* old) {
    struct sigaction current {};
    if (::sigaction(sig, nullptr, &current) != 0) return false;
    if (old) *old = current;
    if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN) return false;
    struct sigaction sa {};
    sa.sa_handler = handler;
    sa.sa_mask = cleanupSignals();
    return ::sigaction(sig, &sa, nullptr) == 0;
}
#endif

void endBySignal(int sig) {
#if defined(_WIN32)
    std::signal(sig, SIG_DFL);
    std::raise(sig);
#else
    removeTemporaries();
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    // Blocked while its handler runs: raised, then let through.
    ::raise(sig);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
#endif
    ::_exit(128 + sig);
}

}  // namespace skeln
