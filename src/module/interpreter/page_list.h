// SPDX-License-Identifier: MIT
// The page chunks a scan pass counts, kept so that a later request can draw
// any page without walking the file again, and the drawing of one page from
// them.
#pragma once

#include <cstdint>

#include <cmxfilter/cmxfilter.h>
#include "module/container/session.h"

namespace cmx {

// The block a page index lives in: a header the module checks an index
// against, then the chunks (CmxPageChunk) in page order.
struct PageIndexHeader {
    uint32_t mark;  // kPageIndexMark
    int32_t pages;  // the chunks that follow
    int32_t fileSize;
    uint32_t check;  // mark ^ pages ^ fileSize, as written
};
constexpr uint32_t kPageIndexMark = 0x58444950u;  // "PIDX" in memory order

// The chunks a scan records as it counts them, in a kernel block that grows
// by doubling; the block goes with the list unless it was handed over.
class PageList {
public:
    PageList() = default;
    ~PageList();
    PageList(const PageList&) = delete;
    PageList& operator=(const PageList&) = delete;

    // Records the chunk the reader has just read; 1, or -1 when no room is given.
    [[nodiscard]] int32_t record(const ChunkReader& reader);
    int32_t count() const { return count_; }
    // Fills the index from the list (header written) and hands the block
    // over; -1 when a file without pages gets no block for its header.
    [[nodiscard]] int32_t handOver(CmxPageIndex& index, int32_t fileSize);

private:
    uint8_t* block_ = nullptr;
    int32_t count_ = 0;
    int32_t room_ = 0;
};

// The index's header, when the index names a block whose header agrees with
// its fields; null otherwise.
const PageIndexHeader* headerOf(const CmxPageIndex& index);
// Releases the block an index names when it is one of the module's, whatever
// the index's other fields say, and leaves the index with no pages.
void releasePageIndex(CmxPageIndex& index);

// The drawing pass of one page from its chunk as the scan recorded it: the
// signature, header and master index as runPass reads them, then the chunk
// read at its offset and interpreted, then the finishing calls. `chunk`
// null draws no page (a file without pages). A chunk that is not a page
// chunk of this file, standing where the walk would have read it, answers
// -21 before anything is drawn.
[[nodiscard]] int32_t runIndexedPass(CmxSession& session, int32_t fileHandle, const CmxPageChunk* chunk);

}  // namespace cmx
