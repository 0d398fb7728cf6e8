// SPDX-License-Identifier: MIT
// The summary convert ends with: failures grouped by reason and notes apart,
// short enough for a screen however many files there were.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "apps/cmxtool/convert_log.h"

namespace {

using cmxtool::ConvertRecord;
using cmxtool::Problem;
using Fate = ConvertRecord::Fate;

// A failed record still carries the output name it would have had. `problem` is taken by value and
// moved into the record.
ConvertRecord failed(const std::string& input, Problem problem) {
    ConvertRecord r;
    r.input = input;
    r.output = "out/" + input + ".png";
    r.fate = Fate::Failed;
    r.problem = std::move(problem);
    return r;
}

// A hundred thousand inputs: most converted, the rest failed for a dozen
// reasons, a few written under another name.
std::vector<ConvertRecord> manyRecords() {
    std::vector<ConvertRecord> records;
    for (int i = 0; i < 100000; ++i) {
        std::string name = "in/f" + std::to_string(i) + ".cmx";
        if (i % 10 == 1) {
            records.push_back(failed(name, Problem::ofResult(-9)));
        } else if (i % 10 == 2) {
            records.push_back(failed(name, Problem::ofResult(-7)));
        } else if (i % 100 == 3) {
            // Reasons that name the file's own output: the same reason for all.
            records.push_back(
                failed(name, Problem::ofMessage("cannot write out/" + name + ".png: No space left on device")));
        } else if (i % 1000 == 5) {
            records.push_back(failed(name, Problem::ofMessage("reason " + std::to_string(i / 1000 % 12))));
        } else {
            ConvertRecord r;
            r.input = name;
            r.output = "out/" + name + ".png";
            if (i % 5000 == 7) {
                r.renamed = true;
                r.notes.push_back(cmxtool::kRenamedNote);
            }
            records.push_back(std::move(r));
        }
    }
    return records;
}

// The 15 reasons become eight lines plus one for the rest; with the note line and the totals that
// makes 11, whatever the number of inputs. Each group names its first three files and counts the
// others, as in 10000 - 3 = 9997.
TEST(ConvertSummary, AHundredThousandInputsFitAScreen) {
    std::vector<ConvertRecord> records = manyRecords();
    std::vector<std::string> lines = cmxtool::summaryLines(records, "");
    EXPECT_LE(lines.size(), 20u);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0],
              "cmxtool: failed (10000): not a CMX file, or an unsupported or corrupt one (result -9): in/f1.cmx, "
              "in/f11.cmx, in/f21.cmx and 9997 more");
    EXPECT_EQ(lines[1],
              "cmxtool: failed (10000): file cut short (fewer bytes than expected) (result -7): in/f2.cmx, in/f12.cmx, "
              "in/f22.cmx and 9997 more");
    EXPECT_EQ(lines[2],
              "cmxtool: failed (1000): cannot write the output: No space left on device: in/f3.cmx, in/f103.cmx, "
              "in/f203.cmx and 997 more");
    // Eight groups are shown (the reasons of 9 files before those of 8, each
    // count in the order it first came); the other reasons are counted together.
    EXPECT_EQ(lines[3], "cmxtool: failed (9): reason 0: in/f5.cmx, in/f12005.cmx, in/f24005.cmx and 6 more");
    EXPECT_EQ(lines[7], "cmxtool: failed (8): reason 4: in/f4005.cmx, in/f16005.cmx, in/f28005.cmx and 5 more");
    // Three large groups, reasons 0 to 3 and reason 4 fill the eight places. Reasons 5 to 11 are
    // left, 7 * 8 = 56 files.
    EXPECT_EQ(lines[8], "cmxtool: failed (56): 7 other reasons (--report FILE.json lists every file)");
    EXPECT_EQ(lines[9], "cmxtool: note (20): " + std::string(cmxtool::kRenamedNote) +
                            ": in/f7.cmx written as out/in/f7.cmx.png, in/f5007.cmx written as out/in/f5007.cmx.png, "
                            "in/f10007.cmx written as out/in/f10007.cmx.png and 17 more");
    // The totals come last and leave out the skipped count, as no record here was skipped.
    EXPECT_EQ(lines.back(), "cmxtool: converted 78900, failed 21100");

    // With a report path the hint names that file instead of suggesting the option.
    std::vector<std::string> reported = cmxtool::summaryLines(records, "report.json");
    EXPECT_EQ(reported[8], "cmxtool: failed (56): 7 other reasons (listed in report.json)");
}

TEST(ConvertSummary, FilesKeptAndFoldersAreCountedApart) {
    std::vector<ConvertRecord> records;
    ConvertRecord kept;
    kept.input = "a.cmx";
    kept.output = "out/a.png";
    // A skipped file gets no line of its own and shows up only in the totals.
    kept.fate = Fate::Skipped;
    records.push_back(kept);
    ConvertRecord folder;
    folder.input = "closed";
    // A folder record counts as failed when it has a problem, as here. The empty folder below has
    // the same fate but just a note, so it adds to none of the totals.
    folder.fate = Fate::Folder;
    folder.problem = Problem::ofMessage("cannot read the folder: Permission denied");
    records.push_back(folder);
    ConvertRecord empty;
    empty.input = "empty";
    empty.fate = Fate::Folder;
    empty.notes.push_back("no CMX files in the folder");
    records.push_back(empty);
    // Comparing the whole list also fixes the order: failures, then notes, then totals. A note on
    // a record that was not renamed shows the input alone, without "written as".
    EXPECT_EQ(cmxtool::summaryLines(records, ""),
              (std::vector<std::string>{"cmxtool: failed (1): cannot read the folder: Permission denied: closed",
                                        "cmxtool: note (1): no CMX files in the folder: empty",
                                        "cmxtool: converted 0, failed 1, skipped 1 (already there)"}));
}

// A reason that names the file's own input or output says each thing once,
// whichever words stood around the names.
TEST(ConvertSummary, AReasonSaysEachNameOnce) {
    struct Case {
        std::string message;
        std::string reason;
    } cases[] = {
        {"the output out/a.png is the input in/a.cmx: nothing was written",
         "the output is the input: nothing was written"},
        {"cannot write out/a.png: No space left on device", "cannot write the output: No space left on device"},
        {"in/a.cmx: cannot read the input in/a.cmx", "the input: cannot read the input"},
        {"the output is the input: nothing was written", "the output is the input: nothing was written"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        ConvertRecord r;
        r.input = "in/a.cmx";
        r.output = "out/a.png";
        r.fate = Fate::Failed;
        r.problem = Problem::ofMessage(c.message);
        std::vector<std::string> lines = cmxtool::summaryLines({r}, "");
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], "cmxtool: failed (1): " + c.reason + ": in/a.cmx");
    }
}

// The report keeps every name's bytes: a name that is no UTF-8 is written
// with its stray bytes as \udcXX, which Python reads back with os.fsencode,
// as a script reading the report would to find the files.
TEST(ConvertSummary, TheReportKeepsTheBytesOfEveryName) {
    const std::vector<std::string> names = {
        "plain.cmx",
        "caf\xc3\xa9 \xe2\x9c\x93.cmx",       // UTF-8
        "caf\xe9.cmx",                        // Latin-1: not UTF-8
        "cut \xe2\x82.cmx",                   // a sequence cut short
        "\xed\xa0\x80 surrogate.cmx",         // a surrogate encoded
        "quote \" back\\slash.cmx",           // JSON's own
        "tab\tline\nreturn\r\x01\x7f.cmx",    // control characters
        std::string("\xff\xfe\x80\xc0\xaf"),  // nothing but stray bytes
    };
    std::vector<ConvertRecord> records;
    for (const std::string& name : names) {
        ConvertRecord r;
        r.input = "in/" + name;
        r.output = "out/" + name + ".png";
        r.fate = Fate::Failed;
        r.problem = Problem::ofMessage("cannot write out/" + name + ".png: No space left on device");
        records.push_back(r);
    }
    std::string json = cmxtool::reportJson(records);
    // Every byte of the text is ASCII or UTF-8: a strict reader takes it.
    for (char c : json) EXPECT_NE(static_cast<unsigned char>(c), 0xFF);

    namespace fs = std::filesystem;
    fs::path folder = fs::path(CMX_TEST_OUTPUT_DIR) / "report-names";
    fs::create_directories(folder);
    std::ofstream(folder / "report.json", std::ios::binary) << json;
    std::string script =
        "import json, os, sys\n"
        "report = json.load(open(sys.argv[1], encoding='utf-8'))\n"
        "with open(sys.argv[2], 'w') as out:\n"
        "    for f in report['files']:\n"
        "        for key in ('input', 'output', 'message'):\n"
        "            out.write(os.fsencode(f[key]).hex() + '\\n')\n";
    std::ofstream(folder / "names.py") << script;
    std::string command = "python3 '" + (folder / "names.py").string() + "' '" + (folder / "report.json").string() +
                          "' '" + (folder / "names.txt").string() + "'";
    if (std::system("python3 -c '' 2>/dev/null") != 0) GTEST_SKIP() << "no python3";
    ASSERT_EQ(std::system(command.c_str()), 0) << json;
    std::ifstream in(folder / "names.txt");
    auto hex = [](const std::string& bytes) {
        std::ostringstream out;
        for (char byte : bytes) {
            auto c = static_cast<unsigned char>(byte);
            out << "0123456789abcdef"[c >> 4] << "0123456789abcdef"[c & 15];
        }
        return out.str();
    };
    for (const ConvertRecord& r : records) {
        std::string input, output, message;
        ASSERT_TRUE(std::getline(in, input) && std::getline(in, output) && std::getline(in, message));
        EXPECT_EQ(input, hex(r.input)) << r.input;
        EXPECT_EQ(output, hex(r.output)) << r.output;
        EXPECT_EQ(message, hex(r.problem.message)) << r.problem.message;
    }
}

}  // namespace
