// SPDX-License-Identifier: MIT
#include "apps/cmxtool/spool.h"

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "hostlib/output_file.h"

namespace cmxtool {

namespace {

// Text is written in pieces of this much, and read back in them.
constexpr size_t kPiece = size_t(1) << 16;

// A file without a name in `folder`, or -1 with errno set. Where the file
// system cannot make one, a named file is made and its name removed at once.
int unnamedFile(const std::string& folder) {
#ifdef O_TMPFILE
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
#endif
    std::string name = folder + "/cmxtool-XXXXXX";
    std::vector<char> path(name.begin(), name.end());
    path.push_back('\0');
    int named = ::mkostemp(path.data(), O_CLOEXEC);
    if (named < 0) return -1;
    if (::unlink(path.data()) != 0) {
        int error = errno;
        ::close(named);
        errno = error;
        return -1;
    }
    return named;
}

}  // namespace

Spool::~Spool() {
    if (fd_ >= 0) ::close(fd_);
}

bool Spool::failWith(const std::string& what, int error) {
    if (error_.empty()) error_ = what + " the temporary file in " + folder_ + ": " + std::strerror(error);
    return false;
}

bool Spool::open() {
    const char* asked = std::getenv("TMPDIR");
    std::vector<std::string> folders;
    if (asked && *asked) folders.push_back(asked);
    folders.push_back(P_tmpdir);
    for (const std::string& folder : folders) {
        folder_ = folder;
        fd_ = unnamedFile(folder);
        if (fd_ >= 0) break;
    }
    opened_ = true;
    return true;
}

bool Spool::toMemory() {
    std::string kept;
    std::vector<char> piece(kPiece);
    for (uint64_t at = 0; at < written_;) {
        size_t want = size_t(std::min<uint64_t>(kPiece, written_ - at));
        ssize_t n = ::pread(fd_, piece.data(), want, off_t(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return failWith("cannot read", n < 0 ? errno : EIO);
        kept.append(piece.data(), size_t(n));
        at += uint64_t(n);
    }
    ::close(fd_);
    fd_ = -1;
    written_ = 0;
    pending_.insert(0, kept);
    return true;
}

bool Spool::flush() {
    if (!error_.empty()) return false;
    if (!opened_) return failWith("cannot write", EBADF);
    if (fd_ < 0) return true;  // in memory
    int why = 0;
    if (!hostlib::writeAll(fd_, pending_.data(), pending_.size(), why)) {
        // The folder cannot hold it (full, a quota): the text goes on in
        // memory, what the file took with it.
        return toMemory();
    }
    written_ += pending_.size();
    pending_.clear();
    return true;
}

bool Spool::add(const std::string& text) {
    if (!error_.empty()) return false;
    if (!opened_) return failWith("cannot write", EBADF);
    pending_ += text;
    return fd_ < 0 || pending_.size() < kPiece || flush();
}

bool Spool::copyOut(const std::function<bool(const char* data, size_t size)>& write) {
    if (!flush()) return false;
    std::vector<char> piece(kPiece);
    uint64_t at = 0;
    while (at < written_) {
        size_t want = size_t(std::min<uint64_t>(kPiece, written_ - at));
        ssize_t n = ::pread(fd_, piece.data(), want, off_t(at));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return failWith("cannot read", errno);
        // Shorter than what was written: the file was cut behind our back.
        if (n == 0) return failWith("cannot read", EIO);
        if (!write(piece.data(), size_t(n))) return false;
        at += uint64_t(n);
    }
    // What is kept in memory.
    for (size_t from = 0; from < pending_.size(); from += kPiece) {
        if (!write(pending_.data() + from, std::min(kPiece, pending_.size() - from))) return false;
    }
    return true;
}

}  // namespace cmxtool
