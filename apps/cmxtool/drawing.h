// SPDX-License-Identifier: MIT
// A drawing opened with cmxdraw, and what its statuses and sizes mean to the
// user.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "apps/cmxtool/messages.h"
#include <cmxfilter/cmxdraw.h>

namespace cmxtool {

// An open drawing, closed when it goes; a failed open keeps its status.
// The file "-" is standard input, read whole into memory.
class Drawing {
public:
    explicit Drawing(const std::string& file);
    // Opens with the options' page drawn into it (cmxdraw_open_file_with).
    Drawing(const std::string& file, cmxdraw_open_options& options);
    ~Drawing() { cmxdraw_close(handle_); }
    Drawing(const Drawing&) = delete;
    Drawing& operator=(const Drawing&) = delete;

    bool opened() const { return handle_ != nullptr; }
    int openStatus() const { return openStatus_; }
    cmxdraw_handle* handle() const { return handle_; }
    int32_t pages() const;
    // The page the drawing shows for a page asked for: the last one past the
    // last, 0 in a drawing without pages.
    int32_t pageUsed(int32_t page) const;
    // The problem of a failed call on this drawing (or of its opening).
    Problem problem(int status) const;

private:
    void open(cmxdraw_open_options* options);

    std::string file_;
    cmxdraw_handle* handle_ = nullptr;
    int openStatus_ = CMXDRAW_OK;
    std::string inputError_;  // why standard input could not be read
    cmxdraw_error error_;     // why the open failed
};

// The problem of a status: the module's results with their code, the
// library's in words (`detail` when there is one).
Problem problemOf(int status, const std::string& detail = {});

// The module's result a status stands for in the JSON of info and dump: a
// file cmxdraw found no CMX file, or corrupt, is what the module refused
// with its format result.
int32_t moduleResultOf(int status);

// A note when the drawing shows another page than the one asked for.
std::optional<std::string> pageNote(int32_t asked, int32_t used);

// The layers of a page that --layer and --hide-layer leave shown, as
// cmxdraw's indices: those named (each by its name, or by its number from 1
// as info lists them), else all, less those hidden. Empty when every layer
// is shown; an index past the last when none is. None, with the reason in
// `why`, when a layer named is none of the page's.
std::optional<std::vector<int>> shownLayers(const Drawing& drawing, int32_t page, const std::vector<std::string>& shown,
                                            const std::vector<std::string>& hidden, std::string& why);

// The notes of a picture size the user may not expect.
void sizeNotes(const cmxdraw_picture_size& size, std::vector<std::string>& notes);

// The one sentence for a picture made smaller than asked: beyond the side
// a picture may have, or the pixels of a picture held whole in memory.
std::string limitNote(const cmxdraw_picture_size& size);

// A picture held whole in memory (WebP, JPEG, the module's own bitmap) keeps
// to 64 Mi pixels and CMXDRAW_MAX_SIDE a side however its size was asked
// for: a larger one is made
// smaller, keeping its aspect, and says so (CMXDRAW_SIZE_LIMITED with the
// size wanted). PNG, painted and written band by band, has no such limit.
int holdToMemoryLimit(const Drawing& drawing, cmxdraw_options& options, cmxdraw_picture_size& size);

}  // namespace cmxtool
