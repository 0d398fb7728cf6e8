// SPDX-License-Identifier: MIT
// What convert tells while it works and when it is done: each failure as it
// happens, progress (a line redrawn on a terminal, else a line at most once a
// second), a summary that groups failures and notes by reason and fits a
// screen however many files there were, and the full list as JSON.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "apps/cmxtool/messages.h"

namespace cmxtool {

// What became of one input of convert (a file, or a folder that was read).
struct ConvertRecord {
    enum class Fate { Converted, Failed, Skipped, Folder };
    std::string input;
    // The input as a list of many files shows it: relative to the input
    // folder it was found under, or its own name for a file named itself.
    std::string shownInput;
    std::string output;  // empty for a folder
    Fate fate = Fate::Converted;
    Problem problem;  // for a failed file or folder
    std::vector<std::string> notes;
    bool renamed = false;            // written under another name than its own
    std::vector<std::string> pages;  // with a page list, the file written for each page
};

// The note of a file written under another name.
extern const char* const kRenamedNote;

class ConvertLog {
public:
    // `total` files; progress on a terminal unless `quiet`, else lines.
    ConvertLog(size_t total, bool quiet);

    // A line that is told at once (a failure, a folder that cannot be read).
    void tell(const std::string& line);
    // A file's failure, told at once; asks no memory, so it is told however
    // little is left.
    void tellProblem(const std::string& file, const Problem& problem) noexcept;
    // A file is done. Progress that cannot be shown for want of memory is
    // left out.
    void finished(const std::string& input, bool failed) noexcept;
    // Takes the progress line off the terminal before the summary.
    void close();

private:
    void drawLocked();
    void redrawLocked() noexcept;

    std::mutex lock_;
    const size_t total_;
    const bool terminal_;
    const bool quiet_;
    size_t done_ = 0;
    size_t failed_ = 0;
    bool drawn_ = false;  // the terminal shows a progress line
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_{};
    bool anyLine_ = false;
    std::string lastFile_;
};

// The summary lines: failures grouped by reason and notes by text (the most
// frequent first, each with its count and first files), then the totals.
// At most `groups` groups of each kind are shown, with `files` names each.
std::vector<std::string> summaryLines(const std::vector<ConvertRecord>& records, const std::string& report,
                                      size_t groups = 8, size_t files = 3);

// Converts as cmxtool convert does, without the report and the summary:
// what became of each input, or nothing when the output folders cannot be
// made (told). With `tellProblems` false, failures are left to the caller
// to tell. The gallery makes its pictures with it. `skippedFolders`, when
// given, receives the number of subfolders left out for want of -r.
struct ConvertOptions;
std::optional<std::vector<ConvertRecord>> convertRecords(const ConvertOptions& options, bool tellProblems,
                                                         size_t* skippedFolders = nullptr);

// Every record as JSON, for --report.
std::string reportJson(const std::vector<ConvertRecord>& records);

}  // namespace cmxtool
