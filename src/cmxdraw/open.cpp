// SPDX-License-Identifier: MIT
// Opening a drawing from a path, bytes or a read callback, and telling why
// an open failed in terms a user can act on: the file, the bytes it starts
// with, where it is cut short.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "cmxdraw/entry.h"
#include "cmxdraw/module.h"
#include <cmxfilter/ombkernel.h>
#include <cmxfilter/ombvector.h>
#include "toolkit/vector/text_encoding.h"

namespace cmxdraw {

namespace {

struct OpenError {
    int status = CMXDRAW_OK;
    int errnoValue = 0;
    int64_t offset = -1;
    int64_t fileSize = -1;
    std::string message;
};

OpenError failure(int status, std::string message, int64_t offset = -1, int64_t fileSize = -1, int errnoValue = 0) {
    OpenError e;
    e.status = status;
    e.message = std::move(message);
    e.offset = offset;
    e.fileSize = fileSize;
    e.errnoValue = errnoValue;
    return e;
}

// Copies the sentence into the record, cut at a character's start so that
// it stays UTF-8.
void tell(cmxdraw_error* error, const OpenError& e) noexcept {
    if (!error || error->size != sizeof(cmxdraw_error)) return;
    error->status = e.status;
    error->errno_value = e.errnoValue;
    error->offset = e.offset;
    error->file_size = e.fileSize;
    size_t n = std::min(e.message.size(), sizeof error->message - 1);
    while (n > 0 && n < e.message.size() && (uint8_t(e.message[n]) & 0xC0) == 0x80) --n;
    std::memcpy(error->message, e.message.data(), n);
    error->message[n] = '\0';
}

int answer(cmxdraw_error* error, const OpenError& e) noexcept {
    tell(error, e);
    return e.status;
}

// Why the file at `path` cannot be read, or status OK when it can: the
// kernel opens regular files only, and nothing is opened that could block.
OpenError pathProblem(const char* path) {
    if (!*path) return failure(CMXDRAW_EOPEN, "the file name is empty", -1, -1, ENOENT);
    struct stat st;
    if (::stat(path, &st) != 0) return failure(CMXDRAW_EOPEN, std::strerror(errno), -1, -1, errno);
    if (S_ISDIR(st.st_mode)) return failure(CMXDRAW_EOPEN, "a folder, not a file", -1, -1, EISDIR);
    if (!S_ISREG(st.st_mode)) return failure(CMXDRAW_EOPEN, "not a regular file", -1, -1, 0);
    int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return failure(CMXDRAW_EOPEN, std::strerror(errno), -1, -1, errno);
    ::close(fd);
    return {};
}

// What a file the module refused is: its first bytes, then the module's
// record of the fault it met, then its result.
OpenError diagnose(Document& document, int32_t result) {
    FaultText told = document.refusal(result);
    return failure(told.status, told.message, told.offset, document.fileSize());
}

const Module* defaultModule(OpenError& e) {
    std::string error;
    bool wrongVersion = false;
    const Module* module = loadModule({}, error, &wrongVersion);
    if (!module) e = failure(wrongVersion ? CMXDRAW_EVERSION : CMXDRAW_EMODULE, error);
    return module;
}

// Opens the kernel's file (taken over), drawing the options' page into it.
int openKernelFile(int32_t file, const std::string& path, cmxdraw_open_options* options, cmxdraw_handle** out,
                   cmxdraw_error* error) {
    OpenError e;
    const Module* module = defaultModule(e);
    if (!module) {
        kernelCloseFile(file);
        return answer(error, e);
    }
    ItemStream items;
    Progress progress;
    int page = options ? options->page : 1;
    if (options) {
        items.take = options->items ? &takeRecord : nullptr;
        items.closure = options;
        progress.tell = options->progress;
        progress.closure = options->progress_closure;
    }
    std::unique_ptr<cmxdraw_handle> handle;
    try {
        handle = std::make_unique<cmxdraw_handle>();
        handle->document = std::make_unique<Document>(*module, file, path, page, items.take ? &items : nullptr,
                                                      progress.tell ? &progress : nullptr);
    } catch (...) {
        kernelCloseFile(file);  // no document took it over
        throw;
    }
    Document& document = *handle->document;
    if (progress.cancelled) return answer(error, failure(CMXDRAW_ECANCELLED, "cancelled by the progress callback"));
    if (document.openResult() < 1) return answer(error, diagnose(document, document.openResult()));
    if (options) {
        // A page the taker stopped is not whole, whatever the module
        // answered: it goes on past an ellipse the toolkit refused to add,
        // so its own result may still say success.
        int32_t result = document.drawnResult();
        options->page_used = document.pageUsed(page);
        options->page_result = items.stopped && result >= 1 ? 0 : result;
    }
    *out = handle.release();
    tell(error, OpenError{});
    return CMXDRAW_OK;
}

bool readOpenOptions(cmxdraw_open_options* options, cmxdraw_error* error, int& status) {
    if (!options) return true;
    std::string why;
    if (!writableStruct(options, "cmxdraw_open_options", why)) {
        status = answer(error, failure(CMXDRAW_EINVAL, why));
        return false;
    }
    if (!readPage(options->page, options->page, "cmxdraw_open_options.page", why)) {
        status = answer(error, failure(CMXDRAW_EINVAL, why));
        return false;
    }
    return true;
}

// Every open starts the same way: the arguments, the error record's size.
bool startOpen(cmxdraw_handle** handle, cmxdraw_error* error, cmxdraw_open_options* options, int& status) {
    if (error && error->size != sizeof(cmxdraw_error)) {
        status = CMXDRAW_EINVAL;  // a record of another size is never written
        return false;
    }
    if (!handle) {
        status = answer(error, failure(CMXDRAW_EINVAL, "handle (the pointer that receives it) is null"));
        return false;
    }
    *handle = nullptr;
    return readOpenOptions(options, error, status);
}

int openFile(const char* path, cmxdraw_open_options* options, cmxdraw_handle** handle, cmxdraw_error* error) {
    int status = CMXDRAW_OK;
    if (!startOpen(handle, error, options, status)) return status;
    if (!path) return answer(error, failure(CMXDRAW_EINVAL, "path is null"));
    return guarded(nullptr, [&] {
        OpenError problem = pathProblem(path);
        if (problem.status != CMXDRAW_OK) return answer(error, problem);
        int32_t file = kernelOpenFile(path, KERNEL_OPEN_MODE_READ, KERNEL_OPEN_SHARE_READ);
        if (file < 0) {
            // The file was there and readable a moment ago: what failed is
            // the kernel's memory or the process's file handles.
            int why = errno == EMFILE || errno == ENFILE ? errno : ENOMEM;
            return answer(error, failure(CMXDRAW_EOPEN, std::strerror(why), -1, -1, why));
        }
        return openKernelFile(file, path, options, handle, error);
    });
}

int openMemory(const void* data, size_t size, cmxdraw_open_options* options, cmxdraw_handle** handle,
               cmxdraw_error* error) {
    int status = CMXDRAW_OK;
    if (!startOpen(handle, error, options, status)) return status;
    if (!data && size > 0) return answer(error, failure(CMXDRAW_EINVAL, "data is null but size is not 0"));
    // The kernel serves files of up to 2 GiB.
    if (size > size_t(INT32_MAX))
        return answer(error, failure(CMXDRAW_EINVAL, "size " + std::to_string(size) + " is more than 2 GiB"));
    return guarded(nullptr, [&] {
        int32_t file = kernelOpenMemory(data, uint32_t(size));
        if (file < 0) return answer(error, failure(CMXDRAW_ENOMEM, "out of memory"));
        return openKernelFile(file, {}, options, handle, error);
    });
}

int openStream(cmxdraw_read_fn read, void* closure, cmxdraw_open_options* options, cmxdraw_handle** handle,
               cmxdraw_error* error) {
    int status = CMXDRAW_OK;
    if (!startOpen(handle, error, options, status)) return status;
    if (!read) return answer(error, failure(CMXDRAW_EINVAL, "read is null"));
    return guarded(nullptr, [&] {
        // Read whole first: the module seeks back and forth through a file.
        constexpr size_t kLargest = size_t(INT32_MAX);
        constexpr size_t kPiece = size_t(1) << 16;
        std::string bytes;
        for (;;) {
            size_t at = bytes.size();
            bytes.resize(at + kPiece);
            long long n = read(closure, bytes.data() + at, kPiece);
            if (n < 0 || size_t(n) > kPiece) {
                return answer(error, failure(CMXDRAW_EOPEN, "the read callback failed at byte " + std::to_string(at),
                                             int64_t(at)));
            }
            bytes.resize(at + size_t(n));
            if (n == 0) break;
            if (bytes.size() > kLargest)
                return answer(error, failure(CMXDRAW_EINVAL, "the stream holds more than 2 GiB"));
        }
        return openMemory(bytes.data(), bytes.size(), options, handle, error);
    });
}

}  // namespace

}  // namespace cmxdraw

using namespace cmxdraw;

extern "C" {

int cmxdraw_open_file(const char* path, cmxdraw_handle** handle, cmxdraw_error* error) {
    return openFile(path, nullptr, handle, error);
}

int cmxdraw_open_memory(const void* data, size_t size, cmxdraw_handle** handle, cmxdraw_error* error) {
    return openMemory(data, size, nullptr, handle, error);
}

int cmxdraw_open_stream(cmxdraw_read_fn read, void* closure, cmxdraw_handle** handle, cmxdraw_error* error) {
    return openStream(read, closure, nullptr, handle, error);
}

int cmxdraw_open_file_with(const char* path, cmxdraw_open_options* options, cmxdraw_handle** handle,
                           cmxdraw_error* error) {
    return openFile(path, options, handle, error);
}

int cmxdraw_open_memory_with(const void* data, size_t size, cmxdraw_open_options* options, cmxdraw_handle** handle,
                             cmxdraw_error* error) {
    return openMemory(data, size, options, handle, error);
}

int cmxdraw_open_stream_with(cmxdraw_read_fn read, void* closure, cmxdraw_open_options* options,
                             cmxdraw_handle** handle, cmxdraw_error* error) {
    return openStream(read, closure, options, handle, error);
}

void cmxdraw_close(cmxdraw_handle* handle) { delete handle; }

int cmxdraw_load_module(const char* path, char* why, size_t why_size) {
    return guarded(nullptr, [&] {
        std::string error;
        bool wrongVersion = false;
        const Module* module = loadModule(path ? path : "", error, &wrongVersion);
        if (module) return int(CMXDRAW_OK);
        if (error.empty()) return int(CMXDRAW_EINVAL);  // another module is loaded already
        if (why && why_size > 0) {
            size_t n = std::min(error.size(), why_size - 1);
            std::memcpy(why, error.data(), n);
            why[n] = '\0';
        }
        return int(wrongVersion ? CMXDRAW_EVERSION : CMXDRAW_EMODULE);
    });
}

}  // extern "C"
