// SPDX-License-Identifier: MIT
#include "hostlib/output_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>

namespace hostlib {

namespace {

// ---- the registry of temporary files --------------------------------------
//
// A slot goes free → reserved (its name being written) → creating (the file
// being made) → live (the file exists) → free. The signal handler removes
// the files of live slots; one that is being created it waits for, which is
// never long (one open call) and never on its own thread, since a thread
// holds the signals blocked while it creates. Once the handler has begun,
// no file is made any more, and one made meanwhile is removed by its maker.

constexpr int kSlots = 1024;
enum SlotState : int { kFree = 0, kReserved = 1, kCreating = 2, kLive = 3 };

struct Slot {
    std::atomic<int> state{kFree};
    char path[PATH_MAX] = {};
};

// Constant-initialised: the 4 MiB of slots lie in zeroed pages that the
// program touches only as slots are taken (from the first one on), never at
// start; a constructor run at start would write a word in every page of it.
constinit Slot slots[kSlots];
constinit std::atomic<bool> dying{false};
// One past the highest slot ever taken: the handler looks no further, so that
// it touches only the pages of slots that were used.
constinit std::atomic<int> slotsTaken{0};

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the signal handler reads the registry without locks");

// Every signal whose default action ends the program and that a user, a
// shell or a timer may send. SIGPIPE and SIGXFSZ are not among them: they
// are ignored, so that the write that meets a closed pipe or the file size
// limit fails with EPIPE or EFBIG and is told as any failed write.
constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF};
constexpr int kIgnoredSignals[] = {SIGPIPE, SIGXFSZ};

void onSignal(int signal) {
    dying.store(true);
    const int taken = slotsTaken.load();
    for (int i = 0; i < taken; ++i) {
        Slot& slot = slots[i];
        int state;
        while ((state = slot.state.load()) == kCreating) {
            // Another thread is inside one open call: it ends soon.
        }
        if (state == kLive) ::unlink(slot.path);
    }
    // The signal's own action, now that the temporary files are gone: it is
    // delivered when this handler returns.
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

// Blocks the cleanup signals on this thread while it lives, so that the
// handler never waits for the thread it runs on.
class SignalsHeld {
public:
    SignalsHeld() {
        sigset_t set;
        sigemptyset(&set);
        for (int s : kCleanupSignals) sigaddset(&set, s);
        pthread_sigmask(SIG_BLOCK, &set, &old_);
    }
    ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t old_;
};

// A name for a temporary file beside `target`: ".NAME.XXXXXXXX.tmp" in the
// target's folder, the name shortened so that the whole stays a valid name.
std::string temporaryNameFor(const std::string& target) {
    size_t slash = target.rfind('/');
    std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    if (base.size() > 200) base.resize(200);
    unsigned char random[8] = {};
    if (::getrandom(random, sizeof random, 0) != ssize_t(sizeof random)) {
        // No randomness to be had: the process id and a counter are unique enough with O_EXCL.
        static std::atomic<uint32_t> counter{0};
        uint32_t n = counter++ ^ uint32_t(::getpid()) << 12;
        std::memcpy(random, &n, sizeof n);
    }
    static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string suffix;
    for (unsigned char r : random) suffix += kDigits[r % 36];
    return folder + "." + base + "." + suffix + ".tmp";
}

// Makes a new temporary file `name` with `mode` (the umask applies), its
// name registered before the file exists; the descriptor, or -1 with errno.
int createTemporary(const std::string& name, mode_t mode, int& slotIndex) {
    slotIndex = -1;
    Slot* slot = nullptr;
    if (name.size() < PATH_MAX) {
        for (int i = 0; i < kSlots && !slot; ++i) {
            int expected = kFree;
            if (slots[i].state.compare_exchange_strong(expected, kReserved)) {
                slot = &slots[i];
                slotIndex = i;
            }
        }
    }
    if (slot) {
        // Raised before the file is made and before `dying` is read again
        // below: a handler that saw the lower mark has set `dying` already,
        // and the file is then not made.
        int seen = slotsTaken.load();
        while (seen <= slotIndex && !slotsTaken.compare_exchange_weak(seen, slotIndex + 1)) {
        }
    }
    // With every slot in use the file is still made, only not removed on a signal.
    SignalsHeld held;
    if (slot) {
        std::memcpy(slot->path, name.c_str(), name.size() + 1);
        slot->state.store(kCreating);
        if (dying.load()) {
            slot->state.store(kFree);
            errno = EINTR;
            return -1;
        }
    }
    int fd;
    do fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
    while (fd < 0 && errno == EINTR);
    int why = errno;
    if (slot) slot->state.store(fd >= 0 ? kLive : kFree);
    if (fd >= 0 && dying.load()) {
        ::unlink(name.c_str());
        ::close(fd);
        if (slot) slot->state.store(kFree);
        errno = EINTR;
        return -1;
    }
    if (fd < 0) {
        slotIndex = -1;
        errno = why;
    }
    return fd;
}

void releaseSlot(int slotIndex) {
    if (slotIndex >= 0) slots[slotIndex].state.store(kFree);
}

// ---- where a name leads -----------------------------------------------------

struct Destination {
    std::string target;        // the name to write, links followed
    bool throughProc = false;  // a link of /proc (a descriptor) was on the way
    std::string refused;       // a link not followed (see mayFollow), when there was one
    std::string sharedFolder;  // its folder
    uid_t owner = 0;           // its owner
};

// `folder` + "/" + `name`; the folder "" is the current one.
std::string joined(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// The names of a path's components, last first.
void pushComponents(const std::string& path, std::vector<std::string>& pending) {
    std::vector<std::string> parts;
    for (size_t at = 0; at <= path.size();) {
        size_t slash = path.find('/', at);
        if (slash == std::string::npos) slash = path.size();
        if (slash > at) parts.push_back(path.substr(at, slash - at));
        at = slash + 1;
    }
    pending.insert(pending.end(), parts.rbegin(), parts.rend());
}

// The kernel's rule for links in shared folders (fs.protected_symlinks),
// kept whatever the system's setting: in a sticky folder that everyone may
// write, a link is followed only when it belongs to the user or to the
// folder's owner. Anyone may have put any other there, for the user to
// write through it onto a file of the link's choosing.
bool mayFollow(const std::string& folder, const struct stat& link) {
    struct stat dir;
    if (::stat(folder.empty() ? "." : folder.c_str(), &dir) != 0) return false;
    bool shared = (dir.st_mode & S_ISVTX) && (dir.st_mode & S_IWOTH);
    return !shared || link.st_uid == ::geteuid() || link.st_uid == dir.st_uid;
}

// Follows the symbolic links of `path`, in its folders and at its end, to
// the name it leads to (which need not exist yet): that name has no link
// left in it. False with errno set for a loop, an unreadable link, a folder
// on the way that is missing, or a link the rule above does not follow
// (EACCES, and `refused` names it).
bool follow(const std::string& path, Destination& out) {
    out = Destination();
    std::vector<std::string> pending;
    pushComponents(path, pending);
    // What is resolved so far: a folder without links, or the start.
    std::string done = !path.empty() && path[0] == '/' ? "/" : "";
    for (int hops = 0; !pending.empty();) {
        std::string name = joined(done, pending.back());
        pending.pop_back();
        struct stat st;
        if (::lstat(name.c_str(), &st) != 0) {
            if (errno != ENOENT || !pending.empty()) return false;
            done = name;  // a new file, or a link to one
            break;
        }
        if (!S_ISLNK(st.st_mode)) {
            done = name;
            continue;
        }
        if (name.rfind("/proc/", 0) == 0) {
            // A descriptor's link names no path that could be followed.
            out.throughProc = true;
            out.target = path;
            return true;
        }
        if (++hops > 40) {
            errno = ELOOP;
            return false;
        }
        if (!mayFollow(done, st)) {
            out.refused = name;
            out.sharedFolder = done.empty() ? "." : done;
            out.owner = st.st_uid;
            errno = EACCES;
            return false;
        }
        std::string text(size_t(st.st_size > 0 ? st.st_size : PATH_MAX) + 1, '\0');
        ssize_t n = ::readlink(name.c_str(), text.data(), text.size());
        if (n < 0) return false;
        if (size_t(n) >= text.size()) {
            errno = ENAMETOOLONG;
            return false;
        }
        text.resize(size_t(n));
        if (!text.empty() && text[0] == '/') done = "/";
        pushComponents(text, pending);
    }
    out.target = done;
    return true;
}

// The reason the first write to standard output failed, for the message at the end.
std::atomic<int> standardOutputError{0};

void remember(int why) {
    int none = 0;
    if (why != 0) standardOutputError.compare_exchange_strong(none, why);
}

std::string cannotWrite(const std::string& path, int why) { return "cannot write " + path + ": " + std::strerror(why); }

}  // namespace

bool writeAll(int fd, const void* data, size_t size, int& why) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(fd, bytes + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            why = errno;
            return false;
        }
        if (n == 0) {
            why = EIO;
            return false;
        }
        done += size_t(n);
    }
    return true;
}

OutputFile::~OutputFile() { discard(); }

OutputFile::OutputFile(OutputFile&& other) noexcept { *this = std::move(other); }

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
        discard();
        kind_ = other.kind_;
        fd_ = other.fd_;
        slot_ = other.slot_;
        path_ = std::move(other.path_);
        target_ = std::move(other.target_);
        temporary_ = std::move(other.temporary_);
        existed_ = other.existed_;
        other.kind_ = Kind::None;
        other.fd_ = -1;
        other.slot_ = -1;
    }
    return *this;
}

bool OutputFile::fail(std::string& error, const std::string& what, int why) {
    discard();
    error = what.empty() ? cannotWrite(path_, why) : "cannot write " + path_ + ": " + what + ": " + std::strerror(why);
    return false;
}

bool OutputFile::open(const std::string& path, std::string& error) {
    discard();
    path_ = path;
    if (path == "-") {
        // Whatever the program printed before comes first.
        flushStandardOutput();
        kind_ = Kind::StandardOutput;
        fd_ = STDOUT_FILENO;
        return true;
    }
    if (path.empty()) return fail(error, "", ENOENT);

    // The links are looked at before anything follows them.
    Destination destination;
    if (!follow(path, destination)) {
        if (destination.refused.empty()) return fail(error, "", errno);
        discard();
        error = "cannot write " + path + ": " + destination.refused + " is a link in the shared folder " +
                destination.sharedFolder + " that belongs to another user (uid " + std::to_string(destination.owner) +
                "); it is not followed";
        return false;
    }
    struct stat st;
    bool exists = ::stat(path.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) return fail(error, "", errno);
    if (exists && S_ISDIR(st.st_mode)) return fail(error, "", EISDIR);
    if (exists && (!S_ISREG(st.st_mode) || destination.throughProc)) {
        // A device, a FIFO, a descriptor of /proc: written where it is, and
        // never created, truncated, renamed or removed.
        int fd;
        do fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        while (fd < 0 && errno == EINTR);
        if (fd < 0) return fail(error, "", errno);
        kind_ = Kind::InPlace;
        fd_ = fd;
        return true;
    }

    // A regular file, or a new one: written beside its target and renamed.
    target_ = destination.target;
    existed_ = exists;
    mode_t mode = 0666;  // a new file: the umask applies
    if (exists) {
        // Replacing a file one may not write would go round its permissions.
        if (::access(target_.c_str(), W_OK) != 0) return fail(error, "", errno);
        mode = st.st_mode & 07777;
    }
    temporary_ = temporaryNameFor(target_);
    int fd = createTemporary(temporary_, mode, slot_);
    if (fd < 0) {
        temporary_.clear();
        return fail(error, "", errno);
    }
    kind_ = Kind::Replace;
    fd_ = fd;
    if (exists) {
        // The new file keeps the old one's permissions and, where allowed, its owner.
        if (::fchmod(fd, mode) != 0) return fail(error, "", errno);
        if (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) {
            if (::fchown(fd, st.st_uid, st.st_gid) != 0) (void)::fchown(fd, uid_t(-1), st.st_gid);
        }
    }
    return true;
}

bool OutputFile::write(const void* data, size_t size, std::string& error) {
    if (fd_ < 0) return fail(error, "", EBADF);
    int why = 0;
    if (!writeAll(fd_, data, size, why)) {
        if (kind_ == Kind::StandardOutput) {
            remember(why);
            discard();
            error = std::string("cannot write to standard output: ") + std::strerror(why);
            return false;
        }
        return fail(error, "", why);
    }
    return true;
}

bool OutputFile::commit(std::string& error) {
    switch (kind_) {
        case Kind::None:
            return fail(error, "", EBADF);
        case Kind::StandardOutput:
            kind_ = Kind::None;
            fd_ = -1;
            return true;
        case Kind::InPlace: {
            int fd = fd_;
            fd_ = -1;
            kind_ = Kind::None;
            if (::close(fd) != 0) return fail(error, "", errno);
            return true;
        }
        case Kind::Replace:
            break;
    }
    // Replacing a file that was there: its bytes must be on the disk before
    // the name moves, or a crash could leave neither. A new file risks nothing.
    if (existed_ && ::fsync(fd_) != 0 && errno != EINVAL && errno != EROFS) return fail(error, "", errno);
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return fail(error, "", errno);
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) return fail(error, "", errno);
    releaseSlot(slot_);
    slot_ = -1;
    temporary_.clear();
    kind_ = Kind::None;
    return true;
}

void OutputFile::discard() {
    if (kind_ == Kind::Replace) {
        if (fd_ >= 0) ::close(fd_);
        if (!temporary_.empty()) ::unlink(temporary_.c_str());
        releaseSlot(slot_);
    } else if (kind_ == Kind::InPlace && fd_ >= 0) {
        ::close(fd_);
    }
    kind_ = Kind::None;
    fd_ = -1;
    slot_ = -1;
    temporary_.clear();
}

bool writeOutputFile(const std::string& path, const std::string& bytes, std::string& error) {
    OutputFile output;
    return output.open(path, error) && output.write(bytes.data(), bytes.size(), error) && output.commit(error);
}

FileIdentity identityOf(const std::string& path) {
    FileIdentity identity;
    struct stat st;
    if (path == "-" || ::stat(path.c_str(), &st) != 0) return identity;
    identity.exists = true;
    identity.device = st.st_dev;
    identity.inode = st.st_ino;
    return identity;
}

bool outputIsAnInput(const std::string& path, const std::vector<std::string>& inputs, std::string& error) {
    FileIdentity output = identityOf(path);
    if (!output.exists) return false;
    for (const std::string& input : inputs) {
        FileIdentity in = identityOf(input);
        if (in.exists && in.device == output.device && in.inode == output.inode) {
            error = path == input ? "the output is the input: nothing was written"
                                  : "the output " + path + " is the input " + input + ": nothing was written";
            return true;
        }
    }
    return false;
}

bool writeStandardOutput(const void* data, size_t size) {
    if (size == 0) return !std::ferror(stdout);
    errno = 0;
    bool written = std::fwrite(data, 1, size, stdout) == size;
    if (!written) remember(errno != 0 ? errno : EIO);
    return written;
}

bool flushStandardOutput() {
    errno = 0;
    std::cout.flush();
    bool flushed = !std::cout.fail() && std::fflush(stdout) == 0 && !std::ferror(stdout);
    if (!flushed) remember(errno);
    return flushed;
}

bool closeStandardOutput(std::string& error) {
    // Synchronised with stdio, the stream's flush is stdio's: either may be
    // the one that meets the error and leaves its reason in errno.
    errno = 0;
    std::cout.flush();
    int why = errno;
    bool lost = std::cout.fail() || std::ferror(stdout);
    errno = 0;
    bool pending = std::fflush(stdout) != 0;
    if (why == 0) why = errno;
    lost = lost || pending || std::ferror(stdout);
    errno = 0;
    // A standard output the program was started without has nothing to close.
    if (std::fclose(stdout) != 0 && !(errno == EBADF && !lost)) {
        if (!lost) why = errno;
        lost = true;
    }
    if (!lost) return true;
    if (int first = standardOutputError.load()) why = first;
    error = "cannot write to standard output";
    if (why != 0) error += std::string(": ") + std::strerror(why);
    return false;
}

void removeTemporaryFilesOnSignals() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        for (int s : kCleanupSignals) sigaddset(&action.sa_mask, s);
        for (int s : kCleanupSignals) {
            struct sigaction old;
            // A signal the program was started to ignore stays ignored.
            if (::sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
            ::sigaction(s, &action, nullptr);
        }
        for (int s : kIgnoredSignals) ::signal(s, SIG_IGN);
    });
}

}  // namespace hostlib
