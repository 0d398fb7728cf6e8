// The commands of cmxtool and their options, as the command line fills them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "apps/cmxtool/driver.h"
#include "apps/cmxtool/messages.h"
#include "apps/cmxtool/module.h"
#include "apps/cmxtool/output.h"

namespace cmxtool {

// The page and picture options that most commands share.
struct PageOptions {
    int32_t page = 1;
    PixelSize size;  // 0: not given
    double dpi = kDefaultDpi;
};

struct InfoOptions {
    std::string file;
    bool json = false;
    PageOptions page;
};

struct RenderOptions {
    std::string file;
    std::string output;
    PageOptions page;
};

struct ExportOptions {
    std::string file;
    std::string output;
    std::string format;             // empty: from the output's extension
    std::string background = "white";
    PageOptions page;
};

struct DumpOptions {
    std::string file;
    int32_t page = 1;
};

struct ConvertOptions {
    std::vector<std::string> inputs;
    std::string outputFolder;
    std::string format = "png";
    std::string background = "white";
    int jobs = 0;                   // 0: one per hardware thread
    bool recursive = false;
    PageOptions page;
};

int runInfo(const Module& module, const InfoOptions& options);
int runRender(const Module& module, const RenderOptions& options);
int runExport(const Module& module, const ExportOptions& options);
int runDump(const Module& module, const DumpOptions& options);
int runConvert(const Module& module, const ConvertOptions& options);

// What happened to one file: the problem (if any) and the notes to tell.
struct FileOutcome {
    Problem problem;
    std::vector<std::string> notes;
};

// One file through the vector path, painted and written to `output`; shared
// by export and convert.
FileOutcome exportFile(const Module& module, const std::string& file, const std::string& output, Format format,
                       const PageOptions& page, const Background& background);

// The problem of a failed result; for a file that does not open, with the
// reason the system gives.
Problem problemOf(int32_t result, const std::string& file);

// Tells the notes and the problem of a file on standard error; answers the exit status.
int finish(const std::string& file, const FileOutcome& outcome);

}  // namespace cmxtool
