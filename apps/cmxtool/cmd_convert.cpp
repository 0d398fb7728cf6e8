// SPDX-License-Identifier: MIT
// cmxtool convert: many files and folders at once, on several threads, each
// file through its own cmxdraw handle on its own thread (the module shares
// nothing between calls), going on past broken files.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <latch>
#include <thread>

#include "apps/cmxtool/budget.h"
#include "apps/cmxtool/cli.h"
#include "apps/cmxtool/commands.h"
#include "apps/cmxtool/convert_log.h"
#include "hostlib/output_file.h"

namespace fs = std::filesystem;

namespace cmxtool {

namespace {

using Fate = ConvertRecord::Fate;

bool isCmxName(const fs::path& path) {
    std::string extension = path.extension().string();
    for (char& c : extension) c = char(std::tolower(static_cast<unsigned char>(c)));
    return extension == ".cmx";
}

// Finds the inputs: the files named, and the CMX files of the folders named
// (of their subfolders too with -r, not following links to folders), in
// name order. A folder that cannot be read is a failure of its own, told at
// once; the others go on.
class Planner {
public:
    Planner(const ConvertOptions& options, const char* extension, ConvertLog& log)
        : options_(options), extension_(extension), root_(options.outputFolder), log_(log) {}

    std::vector<ConvertRecord> plan() {
        for (const std::string& input : options_.inputs) {
            std::error_code ec;
            if (fs::is_directory(input, ec)) {
                size_t before = records_.size();
                size_t found = 0;
                readFolder(fs::path(input), fs::path(), found);
                if (found == 0 && !failedAt(before)) folderNote(input, "no CMX files in the folder");
            } else {
                // A named file is taken whatever its name; one that is missing
                // fails like any file that does not open.
                add(fs::path(input), fs::path());
            }
        }
        return std::move(records_);
    }

    // Subfolders left out for want of -r.
    size_t skippedFolders() const { return skippedFolders_; }

private:
    bool failedAt(size_t from) const {
        for (size_t i = from; i < records_.size(); ++i)
            if (records_[i].fate == Fate::Folder && records_[i].problem.failed()) return true;
        return false;
    }

    void folderNote(const std::string& folder, const std::string& text) {
        ConvertRecord r;
        r.input = folder;
        r.fate = Fate::Folder;
        r.notes.push_back(text);
        records_.push_back(std::move(r));
    }

    void readFolder(const fs::path& folder, const fs::path& subfolder, size_t& found) {
        std::vector<fs::path> files, folders;
        std::error_code ec;
        fs::directory_iterator it(folder, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            std::error_code entryEc;
            const fs::directory_entry& entry = *it;
            if (entry.is_symlink(entryEc) && fs::is_directory(entry.path(), entryEc)) continue;
            if (entry.is_directory(entryEc)) {
                if (options_.recursive)
                    folders.push_back(entry.path());
                else
                    ++skippedFolders_;
            } else if (isCmxName(entry.path()) && entry.is_regular_file(entryEc)) {
                files.push_back(entry.path());
            }
        }
        if (ec) {
            ConvertRecord r;
            r.input = folder.string();
            r.fate = Fate::Folder;
            r.problem = Problem::ofMessage("cannot read the folder: " + ec.message());
            log_.tell(problemLine(r.input, r.problem));
            records_.push_back(std::move(r));
        }
        std::sort(files.begin(), files.end());
        std::sort(folders.begin(), folders.end());
        for (const fs::path& file : files) add(file, subfolder);
        found += files.size();
        for (const fs::path& inner : folders) readFolder(inner, subfolder / inner.filename(), found);
    }

    // Each file's output goes to the output folder under its own name with
    // the format's extension; files found in subfolders of an input folder
    // keep their subfolder. A name that an earlier input took, or that a
    // folder has, gets "-2", "-3", ... after it.
    void add(const fs::path& input, const fs::path& subfolder) {
        fs::path folder = subfolder.empty() ? root_ : root_ / subfolder;
        // Standard input has no name of its own: --name gives it one.
        std::string stem = input == "-" ? options_.name : input.stem().string();
        auto nameFree = [&](const fs::path& output) {
            std::error_code ec;
            return !taken_.count(output) && !fs::is_directory(output, ec);
        };
        fs::path output = folder / (stem + "." + extension_);
        for (int n = 2; !nameFree(output); ++n) output = folder / (stem + "-" + std::to_string(n) + "." + extension_);
        taken_.insert(output);
        ConvertRecord r;
        r.input = input.string();
        r.shownInput = (subfolder / input.filename()).string();
        r.output = output.string();
        if (output.filename().string() != stem + "." + extension_) {
            r.renamed = true;
            r.notes.push_back(kRenamedNote);
        }
        std::error_code ec;
        // With a page list, PNG and SVG pages go to files numbered by page,
        // which the conversion itself keeps when they are there.
        bool onePerPage = !options_.page.pageList.empty() && extension_ != "pdf";
        if (options_.skipExisting && !onePerPage && fs::is_regular_file(output, ec)) r.fate = Fate::Skipped;
        records_.push_back(std::move(r));
    }

    const ConvertOptions& options_;
    const std::string extension_;
    const fs::path root_;
    ConvertLog& log_;
    std::set<fs::path> taken_;
    std::vector<ConvertRecord> records_;
    size_t skippedFolders_ = 0;
};

// Every output folder exists before the work starts; answers the failure.
std::optional<std::string> makeFolders(const ConvertOptions& options, const std::vector<ConvertRecord>& records) {
    std::set<fs::path> folders{fs::path(options.outputFolder)};
    for (const ConvertRecord& r : records)
        if (r.fate == Fate::Converted) folders.insert(fs::path(r.output).parent_path());
    for (const fs::path& folder : folders) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec || !fs::is_directory(folder))
            return "cmxtool: " + shownName(folder.string()) +
                   ": cannot make the folder: " + (ec ? ec.message() : std::string("it is not a folder"));
    }
    return std::nullopt;
}

// An output that is one of the inputs (through any link) is refused before
// anything is written; the other files go on.
void refuseOutputsThatAreInputs(std::vector<ConvertRecord>& records) {
    std::map<std::pair<dev_t, ino_t>, std::string> inputs;
    for (const ConvertRecord& r : records) {
        if (r.output.empty()) continue;
        hostlib::FileIdentity id = hostlib::identityOf(r.input);
        if (id.exists) inputs.emplace(std::make_pair(id.device, id.inode), r.input);
    }
    for (ConvertRecord& r : records) {
        if (r.fate != Fate::Converted) continue;
        hostlib::FileIdentity id = hostlib::identityOf(r.output);
        auto input = id.exists ? inputs.find({id.device, id.inode}) : inputs.end();
        if (input == inputs.end()) continue;
        r.fate = Fate::Failed;
        r.problem =
            Problem::ofMessage("the output " + r.output + " is the input " + input->second + ": nothing was written");
    }
}

// One file through export's path; whatever is thrown becomes the file's
// problem, so that a thread never ends for one file.
FileOutcome convertFile(const ConvertRecord& r, Format format, const ConvertOptions& options, uint32_t background,
                        MemoryBudget* budget) noexcept {
    FileOutcome outcome;
    try {
        outcome = exportFile(r.input, r.output, format, options.page, background, budget, options.skipExisting);
    } catch (const std::bad_alloc&) {
        outcome = FileOutcome();
        outcome.problem = Problem::ofResult(CMXDRAW_ENOMEM);
        outcome.problem.transient = true;
    } catch (const std::exception& e) {
        outcome = FileOutcome();
        try {
            outcome.problem = Problem::ofMessage(e.what());
        } catch (const std::bad_alloc&) {
            outcome.problem = Problem::ofResult(CMXDRAW_ENOMEM);
            outcome.problem.transient = true;
        }
    }
    return outcome;
}

// What the threads of a run share: the files, how each is made, the
// memory budget and the progress line.
struct ConvertRun {
    const ConvertOptions& options;
    Format format;
    uint32_t background;
    std::vector<ConvertRecord>& records;
    std::vector<size_t> work;  // the records to convert
    MemoryBudget* budget = nullptr;
    ConvertLog* progress = nullptr;
    bool tellProblems = true;  // each failure on standard error as it happens
    std::atomic<size_t> next{0};
    size_t workers = 1;          // the threads taking files
    int bandThreads = 1;         // what the last files' pictures may share
    std::once_flag lastFiles{};  // the bands' threads were handed out
};

void convertOne(ConvertRun& run, ConvertRecord& r) {
    FileOutcome outcome = convertFile(r, run.format, run.options, run.background, run.budget);
    if (outcome.problem.transient) {
        // Memory ran out beside the other pictures in flight: once they
        // are done, the file is made again with the memory to itself
        // (and within the same budget).
        run.budget->admitAlone();
        Admission whole(run.budget, run.budget->limit());
        MemoryBudget alone(run.budget->limit());
        outcome = convertFile(r, run.format, run.options, run.background, &alone);
    }
    const bool failed = outcome.problem.failed();
    if (failed) {
        r.fate = Fate::Failed;
        r.problem = std::move(outcome.problem);
        if (run.tellProblems) run.progress->tellProblem(r.input, r.problem);
    } else if (outcome.written == 0 && outcome.kept > 0) {
        r.fate = Fate::Skipped;
    }
    run.progress->finished(r.input, failed);
    try {
        r.notes.insert(r.notes.end(), outcome.notes.begin(), outcome.notes.end());
        r.pages = std::move(outcome.pageFiles);
    } catch (const std::bad_alloc&) {
        // The file is done; only its notes are not kept.
    }
}

// Takes the next file of the run until none is left. While every worker
// has a file to come, each picture is painted on its own worker's thread
// alone (the process's band threads are limited to one): a worker between
// pictures, loading or writing, is not painting, and a picture that took
// its core for bands would start threads that take turns with it. Once
// fewer files are left than workers, the last pictures share the threads
// the idle workers leave.
void convertRemaining(ConvertRun& run) {
    for (size_t n = run.next++; n < run.work.size(); n = run.next++) {
        if (n + run.workers >= run.work.size())
            std::call_once(run.lastFiles, [&run] { cmxdraw_set_max_threads(run.bandThreads); });
        convertOne(run, run.records[run.work[n]]);
    }
}

// The threads to use: as many as asked (one per processor by default), no
// more than there are files, and no more than an address-space limit has
// room for (said on the progress log).
size_t threadsFor(const ConvertOptions& options, size_t files, ConvertLog& progress) {
    size_t wanted = options.jobs > 0 ? size_t(options.jobs) : std::max(1u, std::thread::hardware_concurrency());
    wanted = std::max<size_t>(1, std::min(wanted, files));
    const size_t room = threadsWithinAddressSpace(wanted);
    if (room < wanted)
        progress.tell("cmxtool: using " + std::to_string(room) + " of " + std::to_string(wanted) +
                      " threads: the address-space limit (ulimit -v) has room for no more beside the pictures");
    return room;
}

// Runs the files on `wanted` threads, this one among them. Threads that
// cannot be started leave the work to those that could, down to this one
// alone.
void convertOnThreads(ConvertRun& run, size_t wanted) {
    std::vector<std::thread> pool;
    pool.reserve(wanted);
    std::string refusal;
    // The workers start on files once all of them are started: a picture's
    // bands start threads of their own, which must not take the place of a
    // worker still to come.
    std::latch started(1);
    for (size_t t = 1; t < wanted; ++t) {
        try {
            pool.emplace_back([&run, &started] {
                started.wait();
                convertRemaining(run);
            });
        } catch (const std::exception& e) {
            refusal = e.what();
            break;
        }
    }
    started.count_down();
    if (pool.size() + 1 < wanted) {
        try {
            run.progress->tell("cmxtool: could start " + std::to_string(pool.size() + 1) + " of " +
                               std::to_string(wanted) + " threads (" + refusal + "); going on with those");
        } catch (const std::bad_alloc&) {
            // Said only when it can be: the work goes on either way.
        }
    }
    convertRemaining(run);
    for (std::thread& t : pool) t.join();
}

// The report (when asked for) and the summary, unless quiet, with the
// subfolders left out for want of -r; answers the exit status.
int finishRun(const ConvertOptions& options, const std::vector<ConvertRecord>& records, size_t skippedFolders) {
    bool ok = true;
    for (const ConvertRecord& r : records) ok = ok && !r.problem.failed();
    if (!options.report.empty()) {
        std::string error;
        if (!hostlib::writeOutputFile(options.report, reportJson(records), error)) {
            tellError("cmxtool: " + error);
            ok = false;
        }
    }
    if (options.quiet) return ok ? kExitOk : kExitFailed;
    std::vector<std::string> lines = summaryLines(records, options.report);
    if (skippedFolders > 0)
        lines.insert(lines.end() - 1, "cmxtool: " + std::to_string(skippedFolders) +
                                          (skippedFolders == 1 ? " folder" : " folders") + " skipped: use -r");
    for (const std::string& line : lines) tellError(line);
    return ok ? kExitOk : kExitFailed;
}

}  // namespace

std::optional<std::vector<ConvertRecord>> convertRecords(const ConvertOptions& options, bool tellProblems,
                                                         size_t* skippedFolders) {
    Format format = formatNamed(options.format).value_or(Format::Png);
    ConvertLog log(0, true);  // what planning tells, at once
    Planner planner(options, extensionOf(format), log);
    std::vector<ConvertRecord> records = planner.plan();
    if (std::optional<std::string> failure = makeFolders(options, records)) {
        tellError(*failure);
        return std::nullopt;
    }
    refuseOutputsThatAreInputs(records);

    ConvertRun run{options, format, parseBackground(options.background).value_or(0u), records, {}};
    run.tellProblems = tellProblems;
    for (size_t i = 0; i < records.size(); ++i) {
        if (records[i].fate == Fate::Converted) run.work.push_back(i);
        if (records[i].fate == Fate::Failed && tellProblems)
            log.tell(problemLine(records[i].input, records[i].problem));
    }

    ConvertLog progress(run.work.size(), options.quiet);
    size_t threads = threadsFor(options, run.work.size(), progress);
    // Files and bands share the threads asked for: while every thread has a
    // file, its picture is painted on that thread alone; the last files'
    // pictures take the threads the others have left.
    size_t asked = options.jobs > 0 ? size_t(options.jobs) : std::max(1u, std::thread::hardware_concurrency());
    bool roomLimited = threads < std::min(asked, std::max<size_t>(1, run.work.size()));
    run.workers = threads;
    run.bandThreads = int(roomLimited ? threads : asked);
    cmxdraw_set_max_threads(run.work.size() > threads ? 1 : run.bandThreads);
    limitHeapsToAddressSpace();
    MemoryBudget budget(options.memory > 0 ? options.memory : defaultMemoryBudget(threads),
                        options.memory > 0 ? options.memoryUnit : "M");
    keepHeapsBetweenFiles(threads, budget.limit());
    run.budget = &budget;
    run.progress = &progress;
    convertOnThreads(run, threads);
    progress.close();
    if (skippedFolders) *skippedFolders = planner.skippedFolders();
    return records;
}

int runConvert(const ConvertOptions& options) {
    size_t skippedFolders = 0;
    std::optional<std::vector<ConvertRecord>> records = convertRecords(options, true, &skippedFolders);
    if (!records) return kExitFailed;
    return finishRun(options, *records, skippedFolders);
}

namespace {

CLI::Validator memorySize() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            return parseMemorySize(text) ? std::string() : "not a size (such as 4G, 800M or 1000000): " + text;
        },
        "", "size");
}

void addConvertOptions(CLI::App* command, ConvertOptions& o) {
    command->add_option("INPUTS", o.inputs, "CMX files, and folders to take the .cmx files of")
        ->required()
        ->type_name("");
    command->add_option("-o,--output", o.outputFolder, "the folder to write into")->required()->type_name("DIR");
    command->add_option("-f,--format", o.format, "png, svg, pdf, webp or jpeg (default png)")
        ->type_name("FORMAT")
        ->check(formatName());
    command->add_option("--name", o.name, "the name of the output made from standard input (default stdin)")
        ->type_name("NAME");
    addJobsOption(command, o.jobs);
    command->add_flag("-r,--recursive", o.recursive, "look into subfolders too");
    command->add_flag("-q,--quiet", o.quiet, "nothing but errors: no progress, no summary");
    command->add_flag("--skip-existing", o.skipExisting,
                      "keep outputs that are there already and convert only what is missing");
    command->add_option("--report", o.report, "write what became of every file to FILE.json")->type_name("FILE.json");
    command
        ->add_option_function<std::string>(
            "--memory",
            [&o](const std::string& text) {
                o.memory = parseMemorySize(text).value_or(0);
                o.memoryUnit = unitOf(text);
            },
            "memory the pictures made at once may take, such as 4G or 800M (default: half of the memory)")
        ->type_name("SIZE")
        ->check(memorySize());
    command->add_option("-b,--background", o.background, "background colour, or none (default none)")
        ->type_name("COLOR")
        ->check(backgroundColour());
    addPictureOptions(command, o.page, true);
    addMarginOption(command, o.page);
    addLayerOptions(command, o.page);
    addCompressionOption(command, o.page);
    addQualityOption(command, o.page);
    addColourOptions(command, o.page);
}

std::optional<int> checkConvert(ConvertOptions& o) {
    if (auto status = checkPictureOptions(o.page, "convert")) return status;
    if (auto status = checkQuality(o.page, formatNamed(o.format).value_or(Format::Png), "convert")) return status;
    if (o.outputFolder == "-")
        return usageError("convert writes into a folder; -o - is for one file (use export)", "convert");
    if (std::count(o.inputs.begin(), o.inputs.end(), "-") > 1)
        return usageError("standard input (-) can be read once", "convert");
    if (o.name.empty() || o.name == "." || o.name == ".." || o.name.find('/') != std::string::npos)
        return usageError("--name is a file name without folders: " + o.name, "convert");
    return std::nullopt;
}

}  // namespace

Command addConvertCommand(CLI::App& program) {
    auto options = std::make_shared<ConvertOptions>();
    Command c;
    c.app = addCommand(program, "convert", "Convert many files and folders at once, on several threads", Sizes::Taken);
    addConvertOptions(c.app, *options);
    c.check = [options] { return checkConvert(*options); };
    c.run = [options] { return runConvert(*options); };
    c.subject = [options] { return options->outputFolder; };
    return c;
}

}  // namespace cmxtool
