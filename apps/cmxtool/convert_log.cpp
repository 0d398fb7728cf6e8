// SPDX-License-Identifier: MIT
#include "apps/cmxtool/convert_log.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <new>

#include <nlohmann/json.hpp>

namespace cmxtool {

const char* const kRenamedNote = "named otherwise, as another input or a folder has its name";

namespace {

using Clock = std::chrono::steady_clock;

// Lines on a terminal are redrawn ten times a second; elsewhere (a log, a
// pipe) a line is written at most once a second.
constexpr auto kTerminalEvery = std::chrono::milliseconds(100);
constexpr auto kLogEvery = std::chrono::seconds(1);

void put(const char* text) {
    // Once standard error cannot be written (its pipe's reader is gone), the
    // progress stops; the work goes on.
    if (std::ferror(stderr)) return;
    std::fputs(text, stderr);
    std::fflush(stderr);
}

void put(const std::string& text) { put(text.c_str()); }

// `text` with every occurrence of `name` replaced by `with`.
std::string replaced(std::string text, const std::string& name, const std::string& with) {
    if (name.empty()) return text;
    for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + with.size()))
        text.replace(at, name.size(), with);
    return text;
}

// The reason a record failed, the same for every file that failed so: its
// own names are taken out of it.
std::string reasonOf(const ConvertRecord& record) {
    std::string text = problemText(record.problem);
    text = replaced(text, record.output, "the output");
    return replaced(text, record.input, "the input");
}

struct Group {
    std::string text;
    size_t count = 0;
    size_t first = 0;  // where it first came, to keep groups of a count in order
    std::vector<std::string> files;
};

// Groups by text, the largest first, each with its first `files` items.
std::vector<Group> grouped(const std::vector<std::pair<std::string, std::string>>& entries, size_t files) {
    std::map<std::string, Group> byText;
    for (size_t i = 0; i < entries.size(); ++i) {
        Group& g = byText[entries[i].first];
        if (g.count == 0) {
            g.text = entries[i].first;
            g.first = i;
        }
        ++g.count;
        if (g.files.size() < files) g.files.push_back(entries[i].second);
    }
    std::vector<Group> groups;
    for (auto& [text, g] : byText) groups.push_back(std::move(g));
    std::sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) {
        return a.count != b.count ? a.count > b.count : a.first < b.first;
    });
    return groups;
}

void addGroupLines(std::vector<std::string>& lines, const char* kind, const std::vector<Group>& groups, size_t shown,
                   const std::string& report) {
    size_t otherFiles = 0;
    for (size_t i = 0; i < groups.size(); ++i) {
        const Group& g = groups[i];
        if (i >= shown) {
            otherFiles += g.count;
            continue;
        }
        std::string line = std::string("cmxtool: ") + kind + " (" + std::to_string(g.count) + "): " + g.text + ": ";
        for (size_t f = 0; f < g.files.size(); ++f) line += (f ? ", " : "") + g.files[f];
        if (g.count > g.files.size()) line += " and " + std::to_string(g.count - g.files.size()) + " more";
        lines.push_back(line);
    }
    if (groups.size() > shown) {
        lines.push_back(std::string("cmxtool: ") + kind + " (" + std::to_string(otherFiles) +
                        "): " + std::to_string(groups.size() - shown) + " other reasons" +
                        (report.empty() ? " (--report FILE.json lists every file)" : " (listed in " + report + ")"));
    }
}

const char* fateName(ConvertRecord::Fate fate) {
    switch (fate) {
        case ConvertRecord::Fate::Converted:
            return "converted";
        case ConvertRecord::Fate::Failed:
            return "failed";
        case ConvertRecord::Fate::Skipped:
            return "skipped";
        case ConvertRecord::Fate::Folder:
            return "folder";
    }
    return "failed";
}

}  // namespace

ConvertLog::ConvertLog(size_t total, bool quiet)
    : total_(total), terminal_(isatty(STDERR_FILENO) == 1), quiet_(quiet), start_(Clock::now()) {}

void ConvertLog::tell(const std::string& line) {
    std::lock_guard<std::mutex> guard(lock_);
    if (drawn_) put("\r\033[K");
    put(line);
    put("\n");
    if (drawn_) redrawLocked();
}

void ConvertLog::tellProblem(const std::string& file, const Problem& problem) noexcept {
    std::lock_guard<std::mutex> guard(lock_);
    if (drawn_) put("\r\033[K");
    writeProblemLine(file, problem);
    if (drawn_) redrawLocked();
}

void ConvertLog::finished(const std::string& input, bool failed) noexcept {
    std::lock_guard<std::mutex> guard(lock_);
    ++done_;
    if (failed) ++failed_;
    if (quiet_) return;
    auto now = Clock::now();
    Clock::duration every = terminal_ ? Clock::duration(kTerminalEvery) : Clock::duration(kLogEvery);
    // The terminal's line also shows the last file; a log needs no last
    // line, as the summary follows.
    bool due = !anyLine_ || now - last_ >= every || (terminal_ && done_ == total_);
    if (!due) return;
    try {
        lastFile_ = input;
        if (terminal_) {
            drawLocked();
        } else {
            long seconds = long(std::chrono::duration_cast<std::chrono::seconds>(now - start_).count());
            put("cmxtool: " + std::to_string(seconds) + " s: " + std::to_string(done_) + " of " +
                std::to_string(total_) + " files, " + std::to_string(failed_) + " failed (last " +
                shownName(lastFile_) + ")\n");
        }
        anyLine_ = true;
        last_ = now;
    } catch (const std::bad_alloc&) {
        // No line this time; the next file tries again.
    }
}

void ConvertLog::redrawLocked() noexcept {
    try {
        drawLocked();
    } catch (const std::bad_alloc&) {
        drawn_ = false;  // the line was taken off and could not be drawn again
    }
}

void ConvertLog::drawLocked() {
    if (!terminal_ || quiet_ || done_ == 0) return;
    put("\rcmxtool: " + std::to_string(done_) + " of " + std::to_string(total_) + " files, " + std::to_string(failed_) +
        " failed");
    drawn_ = true;
}

void ConvertLog::close() {
    std::lock_guard<std::mutex> guard(lock_);
    if (drawn_) put("\r\033[K");
    drawn_ = false;
}

std::vector<std::string> summaryLines(const std::vector<ConvertRecord>& records, const std::string& report,
                                      size_t groups, size_t files) {
    std::vector<std::pair<std::string, std::string>> failures, notes;
    size_t converted = 0, failed = 0, skipped = 0;
    for (const ConvertRecord& r : records) {
        switch (r.fate) {
            case ConvertRecord::Fate::Converted:
                ++converted;
                break;
            case ConvertRecord::Fate::Skipped:
                ++skipped;
                break;
            case ConvertRecord::Fate::Failed:
                ++failed;
                break;
            case ConvertRecord::Fate::Folder:
                if (r.problem.failed()) ++failed;
                break;
        }
        if (r.problem.failed()) failures.emplace_back(reasonOf(r), shownName(r.input));
        for (const std::string& text : r.notes)
            notes.emplace_back(text, text == kRenamedNote ? shownName(r.input) + " written as " + shownName(r.output)
                                                          : shownName(r.input));
    }
    std::vector<std::string> lines;
    addGroupLines(lines, "failed", grouped(failures, files), groups, report);
    addGroupLines(lines, "note", grouped(notes, files), groups, report);
    std::string totals = "cmxtool: converted " + std::to_string(converted) + ", failed " + std::to_string(failed);
    if (skipped) totals += ", skipped " + std::to_string(skipped) + " (already there)";
    lines.push_back(totals);
    return lines;
}

std::string reportJson(const std::vector<ConvertRecord>& records) {
    using Json = nlohmann::ordered_json;
    Json files = Json::array();
    size_t converted = 0, failed = 0, skipped = 0;
    for (const ConvertRecord& r : records) {
        Json j = Json::object();
        j["input"] = r.input;
        if (!r.output.empty()) j["output"] = r.output;
        // A page list's files are named by page, after the output's name.
        if (!r.pages.empty()) j["written"] = r.pages;
        j["outcome"] = r.problem.failed() ? "failed" : fateName(r.fate);
        if (r.problem.failed()) {
            ++failed;
            j["message"] = r.problem.message.empty() ? resultMessage(r.problem.result) : r.problem.message;
            if (r.problem.hasResult) j["result"] = r.problem.result;
        } else if (r.fate == ConvertRecord::Fate::Converted) {
            ++converted;
        } else if (r.fate == ConvertRecord::Fate::Skipped) {
            ++skipped;
        }
        if (!r.notes.empty()) j["notes"] = r.notes;
        files.push_back(std::move(j));
    }
    Json document = Json::object();
    document["converted"] = converted;
    document["failed"] = failed;
    document["skipped"] = skipped;
    document["files"] = std::move(files);
    // Names are bytes; any that are not UTF-8 are shown with replacement characters.
    return document.dump(1, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace cmxtool
