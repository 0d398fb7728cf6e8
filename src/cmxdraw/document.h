// SPDX-License-Identifier: MIT
// A drawing opened through the module: the kernel file it is read from, and
// the vector handle that holds the page the module drew last. Every page is
// drawn by fltInfo into that handle; the bitmap path goes through fltLoad.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <cmxfilter/cmxfilter.h>
#include "cmxdraw/fault_text.h"
#include "cmxdraw/module.h"
#include "hostlib/host_record.h"

namespace cmxdraw {

// A size in pixels; 0 in a direction means "not given".
struct PixelSize {
    int32_t width = 0;
    int32_t height = 0;
};

// What fltInfo wrote into the FileInfo of a successful call.
struct FileInfo {
    int32_t format = 0;
    int32_t page = 0;
    int32_t pages = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t bits = 0;
    uint32_t imageBytes = 0;
};

// An RGB image surface, released when it goes.
struct Surface {
    cairo_surface_t* surface = nullptr;
    Surface() = default;
    ~Surface();
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;
};

// Where the items of a page go as the module completes them, instead of the
// handle keeping them: `take` gets the toolkit's opaque item (for
// vectorDescribeItem) and answers 0 to go on; anything else stops the page,
// and `take` is not called again.
struct ItemStream {
    int (*take)(void* closure, const void* item) = nullptr;
    void* closure = nullptr;
    bool stopped = false;
};

// Told of the work of loading and painting a page; `tell` answers 0 to go
// on. Once it said stop, `cancelled` is set and the work ends soon after.
struct Progress {
    int (*tell)(void* closure, double fraction) = nullptr;
    void* closure = nullptr;
    bool cancelled = false;
    double loadShare = 0.5;  // the part of the fraction loading takes
    int64_t fileSize = 0;    // to tell loading by the file position
    int32_t file = -1;
    // The most told so far: a picture that first paints some of its bands
    // to see whether it is opaque does not tell its fraction going back.
    double told = 0.0;
};

// Tells `progress` of the vector library's work on the handle from now on
// (null: no more).
void setProgress(void* vectorHandle, Progress* progress);

class Document {
public:
    // Opens the drawing served by the kernel under `file` (taken over once
    // the document is made: it closes it; a constructor that throws leaves
    // it to the caller). `path` is the file's name, empty for bytes from
    // memory. openResult() is the module's result: below 1 when the pages
    // could not be counted, and then the document is not usable. The open
    // draws `page`; with a stream, its items go there and the handle keeps
    // the page's layers and sizes only (any call that needs the page's items
    // draws it again).
    Document(const Module& module, int32_t file, std::string path, int32_t page = 1, ItemStream* stream = nullptr,
             Progress* progress = nullptr);
    ~Document();
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    int32_t openResult() const { return openResult_; }
    // The file's name; empty for bytes from memory.
    const std::string& path() const { return path_; }
    int32_t pages() const { return pages_; }
    // The page the module draws for a page asked for (from 1): the last one
    // past the last, 0 in a drawing without pages.
    int32_t pageUsed(int32_t page) const;

    // Draws the page into the handle, unless it holds it already; answers the
    // module's result (1 or more: drawn). With `progress`, a page that was
    // cancelled is not kept.
    int32_t drawPage(int32_t page, Progress* progress = nullptr);
    // The page the handle holds, -1 for none.
    int32_t drawnPage() const { return drawnPage_; }
    // The size of the input in bytes.
    int64_t fileSize();
    // The module's result for the page drawn last.
    int32_t drawnResult() const { return drawnResult_; }
    // What fltInfo tells of the page at `size` and `dpi`: the answers of the
    // call that drew the page the handle holds, at the size asked, when the
    // handle holds that page; else the page is drawn through fltInfo.
    int32_t fileInfo(int32_t page, PixelSize size, double dpi, FileInfo& info);
    // The first `count` bytes of the file (fewer when it is shorter): how
    // many were read, or -1.
    int32_t readStart(uint8_t* bytes, int32_t count);
    // The module's record of the fault its last call met (fltLastFault),
    // null when the module keeps none or that call met no fault.
    const CmxFault* lastFault() const { return fault_.kind != CMX_FAULT_NONE ? &fault_ : nullptr; }
    // Why the module refused the file with `result` in its last call: the
    // status, the byte and the sentence.
    FaultText refusal(int32_t result);
    // The vector handle holding the page drawn last.
    void* vectorHandle() { return vector_.data(); }
    // The layer names of the page drawn last, as UTF-8, kept until the
    // document goes (a name once answered never moves).
    const std::vector<std::string>& layerNames();

    // What is kept of every page once drawn whole, until the document goes,
    // so that its size and layers are told again without drawing it: its
    // extent in points (as vectorQueryExtent answers it) and its layer names.
    // Null for a page (as pageUsed gives it) not drawn whole yet.
    struct KeptExtent {
        bool paints = false;
        double box[4] = {0.0, 0.0, 0.0, 0.0};
    };
    const KeptExtent* keptExtent(int32_t page) const;
    const std::vector<std::string>* keptLayerNames(int32_t page) const;

    // The module's own picture of the page through the bitmap path, at
    // `size`: an RGB surface, black where no row arrived. Answers the
    // module's result; `drawn` tells whether the page was drawn before the
    // picture was painted, so a failure after it is the picture's.
    int32_t renderBitmap(int32_t page, PixelSize size, Surface& picture, bool& drawn, bool plainCmyk,
                         const char* cmykProfile);

private:
    // The open's work: the handle made ready, the pages scanned, the page drawn.
    void open(int32_t page, ItemStream* stream, Progress* progress);
    int32_t callInfo(int32_t page, PixelSize size, double dpi, uint8_t* cacheHolder, FileInfo* info,
                     ItemStream* stream = nullptr, Progress* progress = nullptr);
    bool resetHandle();
    // Keeps the module's record of its call just made, on this thread.
    void takeFault();
    // The name fltLoad opens: the file's path, or for bytes from memory the
    // kernel's name of the memory file that serves them.
    std::string loadName();

    // The module's call for the request: fltInfoIndexed while the file's
    // page index is good, else fltInfo.
    int32_t callModule(hostlib::HostRecord& request, hostlib::HostRecord& fileInfo, int32_t page);

    const Module& module_;
    int32_t file_;
    // The file's pages as the module scanned them once at the open, so that
    // each page is drawn without walking the whole file again; none with a
    // module without the calls, or once the index no longer fits the file.
    // Released when the document goes, also when its open throws.
    struct PageIndex {
        const Module& module;
        CmxPageIndex index{};
        explicit PageIndex(const Module& m) : module(m) { index.size = sizeof index; }
        ~PageIndex() { release(); }
        PageIndex(const PageIndex&) = delete;
        PageIndex& operator=(const PageIndex&) = delete;
        void release() {
            if (module.freePageIndex) (void)module.freePageIndex(&index);
        }
    } index_{module_};
    bool indexed_ = false;
    std::string path_;
    hostlib::HostRecord vector_{CMX_VECTOR_HANDLE_SIZE};
    bool vectorReady_ = false;
    int32_t openResult_ = 0;
    int32_t pages_ = 0;
    int32_t drawnPage_ = -1;  // -1: none
    int32_t drawnResult_ = 0;
    bool streamed_ = false;  // the page's items went to a stream, the handle has none
    CmxFault fault_{};       // the module's record of its last call here
    // The page the call that drew the handle's page asked for and what it was
    // told; valid while the handle holds that page and the call succeeded.
    struct Answered {
        bool valid = false;
        int32_t page = 0;
        FileInfo info;
    } answered_;
    std::map<int32_t, std::vector<std::string>> layerNames_;  // by page
    std::map<int32_t, KeptExtent> extents_;                   // by page
};

}  // namespace cmxdraw
