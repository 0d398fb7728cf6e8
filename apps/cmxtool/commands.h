// SPDX-License-Identifier: MIT
// The commands of cmxtool and their options, as the command line fills them.
// Each command opens its file with cmxdraw and asks the handle for what it
// shows or writes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "apps/cmxtool/budget.h"
#include "apps/cmxtool/drawing.h"
#include "apps/cmxtool/messages.h"
#include "apps/cmxtool/output.h"

namespace cmxtool {

constexpr double kDefaultDpi = 96.0;

// The page and picture options that most commands share.
struct PageOptions {
    int32_t page = 1;
    // export and convert: a page list ("1,3-4", "all"), empty for `page`
    // alone. Every page of a list is written: PDF pages into one file, PNG
    // and SVG pages into files numbered by page.
    std::string pageList;
    int32_t width = 0;   // 0: not given
    int32_t height = 0;  // 0: not given
    double dpi = kDefaultDpi;
    double zoom = 0.0;                      // the natural size times this; 0: not given
    bool stretch = false;                   // with both sides: the picture is the box itself
    std::string marginText;                 // --margin as given ("8", "8px", "6pt", "2mm"); empty: none
    double margin = 0.0;                    // that margin in pixels at the dpi (checkPictureOptions)
    int32_t compression = -1;               // PNG zlib level 0..9; -1: cmxdraw's default
    int quality = kDefaultQuality;          // WebP and JPEG
    bool textToPath = false;                // SVG and PDF: text as its glyphs' outlines
    std::vector<std::string> layers;        // --layer: the layers shown, by name or number from 1; empty: all
    std::vector<std::string> hiddenLayers;  // --hide-layer: the layers left out
    std::string cmyk = "profile";           // how CMYK colours are shown: "profile" or "plain"
    std::string cmykProfile;                // the CMYK ICC profile; empty: the system's
};

struct InfoOptions {
    std::string file;                // the file told of
    std::vector<std::string> files;  // every file given, told of in turn
    bool json = false;
    PageOptions page;
};

struct RenderOptions {
    std::string file;
    std::string output;
    PageOptions page;
    int jobs = 0;  // threads of the picture; 0: one per hardware thread
};

struct ExportOptions {
    std::string file;
    std::string output;
    std::string format;  // empty: from the output's extension
    std::string background = "none";
    PageOptions page;
    int jobs = 0;  // threads of a picture; 0: one per hardware thread
};

struct DumpOptions {
    std::string file;
    int32_t page = 1;
    std::string pageList;  // "all" or a list such as 1,3-4: the pages' documents in a JSON array
};

struct ConvertOptions {
    std::vector<std::string> inputs;
    std::string outputFolder;
    std::string format = "png";
    std::string background = "none";
    int jobs = 0;  // 0: one per hardware thread
    bool recursive = false;
    bool quiet = false;            // nothing but errors
    bool skipExisting = false;     // outputs that are there already are kept
    std::string report;            // the JSON list of every file, when not empty
    uint64_t memory = 0;           // the pictures' memory budget in bytes; 0: the default
    std::string memoryUnit = "M";  // the unit --memory was given in
    std::string name = "stdin";    // the name of the output made from standard input
    PageOptions page;
};

int runInfo(const InfoOptions& options);
int runRender(const RenderOptions& options);
int runExport(const ExportOptions& options);
int runDump(const DumpOptions& options);
int runConvert(const ConvertOptions& options);

// The cmxdraw options of the page options, for the sizes cmxtool works out
// itself: both sides fit the drawing inside the box (cmxtool asks for the
// side that binds, the other follows the aspect) unless the picture is to be
// the box; a zoom scales the natural size. `size` is the picture the options
// make, with the notes of how it came about. Answers the status of the first
// call that failed (CMXDRAW_OK: none).
int pictureOptions(const Drawing& drawing, const PageOptions& page, bool bitmapPath, cmxdraw_options& options,
                   cmxdraw_picture_size& size);

// What happened to one file: the problem (if any) and the notes to tell.
struct FileOutcome {
    Problem problem;
    std::vector<std::string> notes;
    size_t written = 0;                  // output files written
    std::vector<std::string> pageFiles;  // the files a page list wrote, one per page
    size_t kept = 0;                     // output files left as they were (keepExisting)
};

// One file through the vector path, painted and written to `output` on
// `background` (0xAARRGGBB); shared by export and convert.
// With a `budget`, the picture is made only once its memory fits in it.
// With `keepExisting`, an output file that is there already is kept, not
// written again (each page's file of a page list on its own).
FileOutcome exportFile(const std::string& file, const std::string& output, Format format, const PageOptions& page,
                       uint32_t background, MemoryBudget* budget = nullptr, bool keepExisting = false);

// Tells the notes and the problem of a file on standard error; answers the exit status.
int finish(const std::string& file, const FileOutcome& outcome);

// When `output` is the input `file` (the same file, through any link): tells
// so and answers the exit status, before anything is opened for writing.
std::optional<int> refuseOutputThatIsInput(const std::string& file, const std::string& output);

}  // namespace cmxtool
