// SPDX-License-Identifier: MIT
#include "apps/cmxtool/convert_log.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <new>

namespace cmxtool {

// summaryLines compares notes with this text to add the output's name, so a note must carry it
// unchanged to be shown that way.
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
    // An empty name, such as a folder's output, would match at every position, and the text would
    // grow as fast as the search moves on, without end.
    if (name.empty()) return text;
    // The search goes on behind the words put in, so a file named "put" is not found again inside
    // "the output".
    for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + with.size()))
        text.replace(at, name.size(), with);
    return text;
}

// The reason a record failed, the same for every file that failed so: its
// own names are taken out of it, and each is said once ("the output OUT"
// becomes "the output", not "the output the output").
std::string reasonOf(const ConvertRecord& record) {
    std::string text = problemText(record.problem);
    for (const auto& [name, word] : {std::pair<const std::string&, const char*>{record.output, "the output"},
                                     std::pair<const std::string&, const char*>{record.input, "the input"}}) {
        if (name.empty()) continue;
        text = replaced(text, std::string(word) + " " + name, word);
        text = replaced(text, name, word);
    }
    return text;
}

// count takes in every entry while files stops at the caller's limit; addGroupLines tells the
// difference as "more".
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
        // A zero count marks a group that the map has just made.
        if (g.count == 0) {
            g.text = entries[i].first;
            g.first = i;
        }
        ++g.count;
        if (g.files.size() < files) g.files.push_back(entries[i].second);
    }
    std::vector<Group> groups;
    for (auto& [text, g] : byText) groups.push_back(std::move(g));
    // The map hands the groups over in text order, so equal counts are ordered by first; no two
    // groups share that index, which leaves no ties for std::sort to settle.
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
    // Goes back to the line's start and erases it, else the message would be written over the
    // progress text.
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
        // These change only once the line is out; after a bad_alloc the old last_ still stands, so
        // the next file need not wait for a new interval.
        anyLine_ = true;
        last_ = now;
    } catch (const std::bad_alloc&) {
        // No line this time; the next file tries again.
    }
}

// The caller holds lock_ and has just erased the line. With drawn_ false after a failure, later
// messages neither erase nor redraw until finished draws the line anew.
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
    // Keeps a later tell from drawing the line again.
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

namespace {

// The length of the UTF-8 sequence at `at`, 0 when the bytes there are none
// (a stray continuation byte, an overlong form, a surrogate, a code point
// past U+10FFFF, a sequence cut short).
size_t utf8Length(const std::string& text, size_t at) {
    auto byte = [&](size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
    auto continues = [&](size_t i) { return (byte(i) & 0xC0) == 0x80; };
    unsigned lead = byte(at);
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return continues(at + 1) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        unsigned second = byte(at + 1);
        bool fits = lead == 0xE0 ? second >= 0xA0 : lead == 0xED ? second < 0xA0 : true;
        return fits && continues(at + 1) && continues(at + 2) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        unsigned second = byte(at + 1);
        bool fits = lead == 0xF0 ? second >= 0x90 : lead == 0xF4 ? second < 0x90 : true;
        return fits && continues(at + 1) && continues(at + 2) && continues(at + 3) ? 4 : 0;
    }
    return 0;
}

// A JSON string of the bytes of a name, losslessly: UTF-8 as it is, and
// each byte that is no part of UTF-8 as the lone surrogate \udcXX (XX the
// byte), as Python's "surrogateescape" has it: os.fsencode of the string
// gives the name's bytes back.
void appendJsonString(std::string& out, const std::string& text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (size_t i = 0; i < text.size();) {
        auto c = static_cast<unsigned char>(text[i]);
        size_t length = utf8Length(text, i);
        if (length == 0) {
            out += "\\udc";
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
            ++i;
            continue;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7F) {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        } else {
            out.append(text, i, length);
        }
        i += length;
    }
    out += '"';
}

// The report's JSON, written as nlohmann's dump with an indent of one.
class JsonWriter {
public:
    explicit JsonWriter(std::string& out) : out_(out) {}
    void open(char bracket) {
        out_ += bracket;
        first_.push_back(true);
    }
    void close(char bracket) {
        bool empty = first_.back();
        first_.pop_back();
        if (!empty) newline();
        out_ += bracket;
    }
    void key(const char* name) {
        next();
        appendJsonString(out_, name);
        out_ += ": ";
    }
    void next() {
        if (!first_.back()) out_ += ',';
        first_.back() = false;
        newline();
    }
    void string(const std::string& text) { appendJsonString(out_, text); }
    void strings(const std::vector<std::string>& texts) {
        open('[');
        for (const std::string& text : texts) {
            next();
            string(text);
        }
        close(']');
    }
    void number(long long value) { out_ += std::to_string(value); }

private:
    void newline() {
        out_ += '\n';
        out_.append(first_.size(), ' ');
    }
    std::string& out_;
    std::vector<bool> first_;
};

}  // namespace

std::string reportJson(const std::vector<ConvertRecord>& records) {
    size_t converted = 0, failed = 0, skipped = 0;
    for (const ConvertRecord& r : records) {
        if (r.problem.failed()) {
            ++failed;
        } else if (r.fate == ConvertRecord::Fate::Converted) {
            ++converted;
        } else if (r.fate == ConvertRecord::Fate::Skipped) {
            ++skipped;
        }
    }
    std::string out;
    JsonWriter json(out);
    json.open('{');
    json.key("converted");
    json.number((long long)converted);
    json.key("failed");
    json.number((long long)failed);
    json.key("skipped");
    json.number((long long)skipped);
    json.key("files");
    json.open('[');
    for (const ConvertRecord& r : records) {
        json.next();
        json.open('{');
        json.key("input");
        json.string(r.input);
        if (!r.output.empty()) {
            json.key("output");
            json.string(r.output);
        }
        // A page list's files are named by page, after the output's name.
        if (!r.pages.empty()) {
            json.key("written");
            json.strings(r.pages);
        }
        json.key("outcome");
        json.string(r.problem.failed() ? "failed" : fateName(r.fate));
        if (r.problem.failed()) {
            json.key("message");
            json.string(r.problem.message.empty() ? resultMessage(r.problem.result) : r.problem.message);
            if (r.problem.hasResult) {
                json.key("result");
                json.number(r.problem.result);
            }
        }
        if (!r.notes.empty()) {
            json.key("notes");
            json.strings(r.notes);
        }
        json.close('}');
    }
    json.close(']');
    json.close('}');
    return out + "\n";
}

}  // namespace cmxtool
