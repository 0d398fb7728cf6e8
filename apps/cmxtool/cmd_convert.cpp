// cmxtool convert: many files and folders at once, on several threads, each
// file through its own cmxdraw handle on its own thread (the module shares
// nothing between calls), going on past broken files.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "apps/cmxtool/commands.h"
#include "hostlib/output_file.h"

namespace fs = std::filesystem;

namespace cmxtool {

namespace {

struct Job {
    std::string input;
    fs::path output;
};

bool isCmxName(const fs::path& path) {
    std::string extension = path.extension().string();
    for (char& c : extension) c = char(std::tolower(static_cast<unsigned char>(c)));
    return extension == ".cmx";
}

// The CMX files of a folder (and of its subfolders with `recursive`), in name
// order, each with the subfolder it lies in.
std::vector<std::pair<fs::path, fs::path>> filesOfFolder(const fs::path& folder, bool recursive,
                                                         std::vector<std::string>& problems) {
    std::vector<std::pair<fs::path, fs::path>> found;
    std::error_code ec;
    auto take = [&](const fs::directory_entry& entry) {
        std::error_code fileEc;
        if (entry.is_regular_file(fileEc) && isCmxName(entry.path()))
            found.emplace_back(entry.path(), entry.path().parent_path().lexically_relative(folder));
    };
    if (recursive) {
        fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
        for (; !ec && it != end; it.increment(ec)) take(*it);
    } else {
        fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
        for (; !ec && it != end; it.increment(ec)) take(*it);
    }
    if (ec) problems.push_back("cmxtool: " + folder.string() + ": cannot read the folder: " + ec.message());
    std::sort(found.begin(), found.end());
    return found;
}

// The jobs for the inputs: each file's output goes to the output folder under
// its own name with the format's extension; files found in subfolders of an
// input folder keep their subfolder. When two inputs would give the same
// output, the later ones get "-2", "-3", ... after the name.
std::vector<Job> planJobs(const ConvertOptions& options, const char* extension, std::vector<std::string>& notes,
                          std::vector<std::string>& problems) {
    std::vector<Job> jobs;
    std::set<fs::path> taken;
    const fs::path root(options.outputFolder);
    auto add = [&](const fs::path& input, const fs::path& subfolder) {
        fs::path folder = (subfolder.empty() || subfolder == ".") ? root : root / subfolder;
        std::string stem = input.stem().string();
        fs::path output = folder / (stem + "." + extension);
        for (int n = 2; taken.count(output); ++n) output = folder / (stem + "-" + std::to_string(n) + "." + extension);
        if (output.filename().string() != stem + "." + extension)
            notes.push_back("cmxtool: " + input.string() + ": written as " + output.string() +
                            " (another input has the same name)");
        taken.insert(output);
        jobs.push_back({input.string(), output});
    };
    for (const std::string& input : options.inputs) {
        std::error_code ec;
        if (fs::is_directory(input, ec)) {
            auto files = filesOfFolder(input, options.recursive, problems);
            if (files.empty()) notes.push_back("cmxtool: " + input + ": no CMX files in the folder");
            for (const auto& [file, subfolder] : files) add(file, subfolder);
        } else {
            // A named file is taken whatever its name; one that is missing
            // fails like any file that does not open.
            add(fs::path(input), fs::path());
        }
    }
    return jobs;
}

// The progress line, on a terminal only, redrawn at most ten times a second.
class Progress {
public:
    explicit Progress(size_t total) : total_(total), shown_(isatty(STDERR_FILENO) == 1) {}
    void done(bool failed) {
        std::lock_guard<std::mutex> guard(lock_);
        ++done_;
        if (failed) ++failed_;
        if (!shown_) return;
        auto now = std::chrono::steady_clock::now();
        if (done_ != total_ && now - drawn_ < std::chrono::milliseconds(100)) return;
        drawn_ = now;
        std::fprintf(stderr, "\rcmxtool: %zu of %zu files, %zu failed", done_, total_, failed_);
        std::fflush(stderr);
    }
    void clear() {
        if (!shown_ || done_ == 0) return;
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
    }

private:
    std::mutex lock_;
    size_t total_;
    size_t done_ = 0;
    size_t failed_ = 0;
    bool shown_;
    std::chrono::steady_clock::time_point drawn_{};
};

}  // namespace

int runConvert(const ConvertOptions& options) {
    cmxdraw_format format = formatNamed(options.format).value_or(CMXDRAW_PNG);
    uint32_t background = parseBackground(options.background).value_or(0xFFFFFFFFu);
    std::vector<std::string> notes, problems;
    std::vector<Job> jobs = planJobs(options, extensionOf(format), notes, problems);

    // Every output folder exists before the work starts.
    std::set<fs::path> folders{fs::path(options.outputFolder)};
    for (const Job& job : jobs) folders.insert(job.output.parent_path());
    for (const fs::path& folder : folders) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec || !fs::is_directory(folder)) {
            tellError("cmxtool: " + folder.string() + ": cannot make the folder: " +
                      (ec ? ec.message() : std::string("it is not a folder")));
            return kExitFailed;
        }
    }

    // An output that is one of the inputs (through any link) is refused
    // before anything is written; the other files go on.
    std::vector<FileOutcome> outcomes(jobs.size());
    std::vector<bool> refused(jobs.size(), false);
    std::map<std::pair<dev_t, ino_t>, std::string> inputs;
    for (const Job& job : jobs) {
        hostlib::FileIdentity id = hostlib::identityOf(job.input);
        if (id.exists) inputs.emplace(std::make_pair(id.device, id.inode), job.input);
    }
    for (size_t i = 0; i < jobs.size(); ++i) {
        hostlib::FileIdentity id = hostlib::identityOf(jobs[i].output.string());
        auto input = id.exists ? inputs.find({id.device, id.inode}) : inputs.end();
        if (input == inputs.end()) continue;
        refused[i] = true;
        outcomes[i].problem = Problem::ofMessage("the output " + jobs[i].output.string() + " is the input " +
                                                 input->second + ": nothing was written");
    }

    std::atomic<size_t> next{0};
    Progress progress(jobs.size());
    auto work = [&] {
        for (size_t i = next++; i < jobs.size(); i = next++) {
            FileOutcome& outcome = outcomes[i];
            if (refused[i]) {
                progress.done(true);
                continue;
            }
            try {
                outcome = exportFile(jobs[i].input, jobs[i].output.string(), format, options.page, background);
            } catch (const std::exception& e) {
                outcome.problem = Problem::ofMessage(e.what());
            }
            progress.done(outcome.problem.failed());
        }
    };
    size_t threads = options.jobs > 0 ? size_t(options.jobs) : std::max(1u, std::thread::hardware_concurrency());
    threads = std::max<size_t>(1, std::min(threads, jobs.size()));
    std::vector<std::thread> pool;
    for (size_t t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    for (std::thread& t : pool) t.join();
    progress.clear();

    for (const std::string& line : notes) tellError(line);
    size_t failed = problems.size();
    for (const std::string& line : problems) tellError(line);
    for (size_t i = 0; i < jobs.size(); ++i) {
        for (const std::string& text : outcomes[i].notes) note(jobs[i].input, text);
        if (outcomes[i].problem.failed()) {
            tellError(problemLine(jobs[i].input, outcomes[i].problem));
            ++failed;
        }
    }
    size_t converted = jobs.size() - (failed - problems.size());
    tellError("cmxtool: converted " + std::to_string(converted) + ", failed " + std::to_string(failed));
    return failed ? kExitFailed : kExitOk;
}

}  // namespace cmxtool
