// SPDX-License-Identifier: MIT
// What each part of the tree may see, checked on the sources themselves:
// every #include of a part's files is followed through the tree (a header
// the part may see is read in turn, so nothing comes in through it) and each
// file it reaches outside the part must be one the part's rule names. The
// module sees the toolkit only through its public headers and the records
// header; cmxdraw only public headers and the hosts' helpers; cmxtool and
// the desktop only cmxdraw.h; the Python package loads only libcmxdraw.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Part {
    std::string name;
    std::vector<std::string> folders;  // its own files, relative to the root
    std::vector<std::string> sees;     // files (or folders, ending in /) it may include besides
};

const std::string kKernel = "include/cmxfilter/ombkernel.h";
const std::string kVector = "include/cmxfilter/ombvector.h";
const std::string kFonts = "include/cmxfilter/ombfonts.h";
const std::string kFilter = "include/cmxfilter/cmxfilter.h";
const std::string kDraw = "include/cmxfilter/cmxdraw.h";
const std::string kVersion = "include/cmxfilter/version.h";  // made from version.h.in
const std::string kRecords = "src/toolkit/records/fields.h";

const std::vector<Part> kParts = {
    {"the module", {"src/module/"}, {kKernel, kVector, kFonts, kFilter, kVersion, kRecords}},
    {"the toolkit", {"src/toolkit/"}, {kKernel, kVector, kFonts, kVersion}},
    // hostlib is what every host in the tree shares: records, the row
    // callback, the cache release, safe outputs, PNG.
    {"hostlib", {"src/hostlib/"}, {"include/cmxfilter/", kRecords}},
    {"cmxdraw", {"src/cmxdraw/"}, {"include/cmxfilter/", "src/hostlib/", kRecords}},
    // Its outputs are written the safe way every host of the tree writes them.
    {"cmxtool", {"apps/cmxtool/"}, {kDraw, kVersion, "src/hostlib/output_file.h"}},
    {"the desktop", {"desktop/"}, {kDraw, kVersion}},
};

// What a part still includes that its rule does not allow, until the work
// that takes it off lands: cmxtool asks the kernel for the blocks a run left
// behind (CMXTOOL_CHECK_BLOCKS), and cmxdraw turns the file's names and text
// into UTF-8 with the toolkit's own converter. Each entry must still be
// needed: remove it once the include is gone.
const std::set<std::pair<std::string, std::string>> kKnownExceptions = {
    {"cmxtool", kKernel},
    {"cmxdraw", "src/toolkit/vector/text_encoding.h"},
};

bool isSource(const fs::path& p) {
    static const std::set<std::string> kinds = {".c", ".cpp", ".cc", ".h", ".hpp"};
    return kinds.count(p.extension().string()) > 0;
}

bool startsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

bool named(const std::string& file, const std::vector<std::string>& list) {
    return std::any_of(list.begin(), list.end(), [&](const std::string& entry) {
        return entry.back() == '/' ? startsWith(file, entry) : file == entry;
    });
}

struct Include {
    std::string written;  // as the #include line has it
    std::string file;     // the file of the tree it names, relative to the root, or empty
};

// Reads the includes of the tree's files under a root.
class Tree {
public:
    explicit Tree(fs::path root) : root_(std::move(root)) {}

    const fs::path& root() const { return root_; }

    // Every source file under a folder of the tree, relative to the root.
    std::vector<std::string> filesUnder(const std::string& folder) const {
        std::vector<std::string> files;
        if (!fs::is_directory(root_ / folder)) return files;
        for (const auto& entry : fs::recursive_directory_iterator(root_ / folder))
            if (entry.is_regular_file() && isSource(entry.path()))
                files.push_back(fs::relative(entry.path(), root_).generic_string());
        std::sort(files.begin(), files.end());
        return files;
    }

    // The includes of a file, each with the file of the tree it names: next
    // to the includer first, then under include/, src/ and the root, as the
    // build's include paths have them. A system header names none.
    std::vector<Include> includesOf(const std::string& file) const {
        static const std::regex line(R"(^\s*#\s*include\s*[<"]([^>"]+)[>"])");
        std::vector<Include> found;
        std::ifstream in(root_ / file);
        std::smatch m;
        for (std::string text; std::getline(in, text);) {
            if (!std::regex_search(text, m, line)) continue;
            found.push_back({m[1], resolve(file, m[1])});
        }
        return found;
    }

private:
    std::string resolve(const std::string& includer, const std::string& written) const {
        if ("include/" + written == kVersion) return kVersion;
        const std::string here = fs::path(includer).parent_path().generic_string();
        for (const std::string& base : {here, std::string("include"), std::string("src"), std::string()}) {
            fs::path candidate = (base.empty() ? fs::path(written) : fs::path(base) / written).lexically_normal();
            if (fs::is_regular_file(root_ / candidate)) return candidate.generic_string();
        }
        return {};
    }

    fs::path root_;
};

struct Finding {
    std::string part;
    std::string file;     // the part's file the include chain starts in
    std::string through;  // the headers it went through, if any
    std::string header;   // the header the part may not see
};

// Every header outside its rule that a part's files reach, and the known
// exceptions that were reached.
std::vector<Finding> check(const Tree& tree, const std::vector<Part>& parts,
                           const std::set<std::pair<std::string, std::string>>& exceptions,
                           std::set<std::pair<std::string, std::string>>* exceptionsSeen) {
    std::vector<Finding> findings;
    for (const Part& part : parts) {
        for (const std::string& folder : part.folders) {
            for (const std::string& start : tree.filesUnder(folder)) {
                // Headers outside the part that it may see are read in turn.
                std::vector<std::pair<std::string, std::string>> queue = {{start, ""}};
                std::set<std::string> visited = {start};
                while (!queue.empty()) {
                    auto [file, through] = queue.back();
                    queue.pop_back();
                    for (const Include& include : tree.includesOf(file)) {
                        if (include.file.empty() || named(include.file, part.folders)) continue;
                        if (!named(include.file, part.sees)) {
                            if (exceptions.count({part.name, include.file})) {
                                if (exceptionsSeen) exceptionsSeen->insert({part.name, include.file});
                            } else {
                                findings.push_back({part.name, start, through, include.file});
                            }
                            continue;
                        }
                        if (visited.insert(include.file).second)
                            queue.push_back({include.file, through.empty() ? include.file : through + ", " + include.file});
                    }
                }
            }
        }
    }
    return findings;
}

std::string describe(const std::vector<Finding>& findings) {
    std::ostringstream out;
    for (const Finding& f : findings) {
        out << f.file << " includes " << f.header;
        if (!f.through.empty()) out << " (through " << f.through << ")";
        out << ", which " << f.part << " may not see\n";
    }
    return out.str();
}

TEST(IncludeRules, EachPartIncludesOnlyWhatItMaySee) {
    Tree tree(CMX_SOURCE_DIR);
    // The rules name files that exist: a moved header would make them vacuous.
    for (const Part& part : kParts) {
        for (const std::string& folder : part.folders) EXPECT_FALSE(tree.filesUnder(folder).empty()) << folder;
        for (const std::string& seen : part.sees)
            if (seen != kVersion) {
                EXPECT_TRUE(fs::exists(tree.root() / seen)) << seen;
            }
    }
    std::set<std::pair<std::string, std::string>> seen;
    std::vector<Finding> findings = check(tree, kParts, kKnownExceptions, &seen);
    EXPECT_TRUE(findings.empty()) << describe(findings);
    for (const auto& exception : kKnownExceptions)
        EXPECT_TRUE(seen.count(exception))
            << exception.first << " no longer includes " << exception.second << ": remove it from kKnownExceptions";
}

// The Python package reaches the libraries through ctypes, not includes: it
// loads libcmxdraw and nothing else of the tree.
TEST(IncludeRules, ThePythonPackageLoadsOnlyCmxdraw) {
    const fs::path package = fs::path(CMX_SOURCE_DIR) / "python" / "cmxdraw";
    if (!fs::is_directory(package)) GTEST_SKIP() << "no Python package in this tree";
    static const std::regex other(R"(\b(lib)?(ombkernel|ombvector|ombfonts)\b|\blibcmxfilter\b|find_library\(\s*["']cmxfilter)");
    for (const auto& entry : fs::recursive_directory_iterator(package)) {
        if (!entry.is_regular_file() || entry.path().extension() != ".py") continue;
        std::ifstream in(entry.path());
        int number = 0;
        for (std::string text; std::getline(in, text);) {
            ++number;
            EXPECT_FALSE(std::regex_search(text, other)) << entry.path().string() << ":" << number << ": " << text;
        }
    }
}

// The check itself, on small trees: what each one holds and what it must
// find.
struct Case {
    const char* what;
    std::map<std::string, std::string> files;  // path -> contents
    std::vector<std::string> expected;         // "FILE includes HEADER" of each finding
};

class Fixture : public ::testing::TestWithParam<Case> {};

TEST_P(Fixture, FindsWhatAPartMayNotSee) {
    const Case& c = GetParam();
    fs::path root = fs::path(CMX_TEST_OUTPUT_DIR) / "include_rules" /
                    std::to_string(std::hash<std::string>{}(c.what));
    fs::remove_all(root);
    // Every header the rules name exists, as in the real tree.
    std::map<std::string, std::string> files = c.files;
    for (const std::string& header : {kKernel, kVector, kFonts, kFilter, kDraw, kRecords}) files.emplace(header, "");
    for (const auto& [path, text] : files) {
        fs::create_directories((root / path).parent_path());
        std::ofstream(root / path) << text;
    }
    std::vector<std::string> found;
    for (const Finding& f : check(Tree(root), kParts, {}, nullptr)) found.push_back(f.file + " includes " + f.header);
    std::sort(found.begin(), found.end());
    std::vector<std::string> expected = c.expected;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected) << c.what;
    fs::remove_all(root);
}

INSTANTIATE_TEST_SUITE_P(
    IncludeRules, Fixture,
    ::testing::Values(
        Case{"a module file that includes a toolkit header",
             {{"src/module/shapes/a.cpp", "#include \"toolkit/vector/drawing.h\"\n"},
              {"src/toolkit/vector/drawing.h", ""}},
             {"src/module/shapes/a.cpp includes src/toolkit/vector/drawing.h"}},
        Case{"a module header that includes the kernel's private header, written with angles",
             {{"src/module/entry/a.h", "  #  include <toolkit/kernel/kernel_private.h>\n"},
              {"src/toolkit/kernel/kernel_private.h", ""}},
             {"src/module/entry/a.h includes src/toolkit/kernel/kernel_private.h"}},
        Case{"the module with its own files, the public toolkit headers, the records header and system headers",
             {{"src/module/entry/a.cpp",
               "#include \"module/container/b.h\"\n#include <cmxfilter/ombkernel.h>\n#include <cmxfilter/ombvector.h>\n"
               "#include <cmxfilter/cmxfilter.h>\n#include \"toolkit/records/fields.h\"\n#include <cstdint>\n"
               "#include <cairo.h>\n"},
              {"src/module/container/b.h", "#include \"c.h\"\n"},
              {"src/module/container/c.h", ""}},
             {}},
        Case{"the module including cmxdraw's header",
             {{"src/module/entry/a.cpp", "#include <cmxfilter/cmxdraw.h>\n"}},
             {"src/module/entry/a.cpp includes include/cmxfilter/cmxdraw.h"}},
        Case{"a toolkit header reached through a header cmxtool may see",
             {{"apps/cmxtool/main.cpp", "#include \"hostlib/output_file.h\"\n"},
              {"src/hostlib/output_file.h", "#include \"toolkit/vector/objects.h\"\n"},
              {"src/toolkit/vector/objects.h", ""}},
             {"apps/cmxtool/main.cpp includes src/toolkit/vector/objects.h",
              "src/hostlib/output_file.h includes src/toolkit/vector/objects.h"}},
        Case{"cmxtool and the desktop including the toolkit's public headers",
             {{"apps/cmxtool/a.cpp", "#include <cmxfilter/cmxdraw.h>\n#include <cmxfilter/ombvector.h>\n"},
              {"desktop/loader.c", "#include <cmxfilter/cmxdraw.h>\n#include <cmxfilter/ombkernel.h>\n"}},
             {"apps/cmxtool/a.cpp includes include/cmxfilter/ombvector.h",
              "desktop/loader.c includes include/cmxfilter/ombkernel.h"}},
        Case{"cmxdraw with hostlib and every public header, not the module's own files",
             {{"src/cmxdraw/a.cpp",
               "#include \"hostlib/row_sink.h\"\n#include <cmxfilter/cmxfilter.h>\n#include \"module/entry/x.h\"\n"},
              {"src/hostlib/row_sink.h", "#include \"toolkit/records/fields.h\"\n"},
              {"src/module/entry/x.h", ""}},
             {"src/cmxdraw/a.cpp includes src/module/entry/x.h"}},
        Case{"the toolkit reaching into hostlib",
             {{"src/toolkit/vector/a.cpp", "#include \"hostlib/png_writer.h\"\n"}, {"src/hostlib/png_writer.h", ""}},
             {"src/toolkit/vector/a.cpp includes src/hostlib/png_writer.h"}}),
    [](const ::testing::TestParamInfo<Case>& param) { return "Case" + std::to_string(param.index); });

}  // namespace
