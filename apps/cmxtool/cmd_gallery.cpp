// SPDX-License-Identifier: MIT
// cmxtool gallery: a static site to look at a collection in any browser.
// DIR/index.html shows a thumbnail of every page with its file's name, the
// page, its size, its layers and its text, a search box that filters them,
// and a page opened large as its SVG with a checkbox per layer; each page
// links its SVG, PDF and PNG. The pictures are made as convert makes them,
// on its threads: thumbnails, full-size PNG, SVG a file per page, a PDF per
// drawing. Files that fail are listed with their reason. The site needs no
// server and nothing outside its folder; what it shows comes as data that
// the page's script sets as text.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

#include <nlohmann/json.hpp>

#include "apps/cmxtool/cli.h"
#include "apps/cmxtool/convert_log.h"
#include "apps/cmxtool/gallery_site.h"
#include "apps/cmxtool/json_dump.h"
#include "hostlib/output_file.h"

namespace fs = std::filesystem;

namespace cmxtool {

namespace {

struct GalleryOptions {
    std::vector<std::string> inputs;
    std::string outputFolder;
    bool recursive = false;
    int jobs = 0;
    int thumbnail = 256;  // the side of a thumbnail's box, in pixels
};

// The pictures of one kind, made by convert into their own folder: every
// page, at most `side` pixels wide and high (0: the natural size).
ConvertOptions pictures(const GalleryOptions& o, const char* folder, const char* format, int side) {
    ConvertOptions c;
    c.inputs = o.inputs;
    c.outputFolder = (fs::path(o.outputFolder) / folder).string();
    c.format = format;
    c.jobs = o.jobs;
    c.recursive = o.recursive;
    c.quiet = true;
    c.page.pageList = "all";
    c.page.width = side;
    c.page.height = side;
    return c;
}

// A file of the site as a link from index.html: relative, each byte that is
// not a letter, a digit, '/' or one of "-._~" percent-encoded.
std::string linkTo(const std::string& file, const fs::path& root) {
    std::string relative = fs::path(file).lexically_relative(root).generic_string();
    std::string link;
    for (char byte : relative) {
        auto c = static_cast<unsigned char>(byte);
        if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
            link += char(c);
        } else {
            char escape[4];
            std::snprintf(escape, sizeof escape, "%%%02X", unsigned(c));
            link += escape;
        }
    }
    return link;
}

// The page's characters, a string for each run of text objects one after
// the other, from the page's items as info and dump read them.
std::vector<std::string> pageTexts(const Drawing& drawing, int page) {
    std::vector<std::string> runs;
    int count = 0;
    if (cmxdraw_get_item_count(drawing.handle(), page, &count) != CMXDRAW_OK) return runs;
    bool inRun = false;
    cmxdraw_item_record item;
    cmxdraw_item_record_init(&item);
    for (int i = 0; i < count; ++i) {
        if (cmxdraw_get_item_record(drawing.handle(), page, i, &item) != CMXDRAW_OK) break;
        if (item.kind != CMXDRAW_ITEM_TEXT) {
            inRun = false;
            continue;
        }
        if (!inRun) runs.emplace_back();
        runs.back() += bytesAsText(item.text_bytes, item.text_length);
        inRun = true;
    }
    return runs;
}

std::vector<std::string> layerNames(const Drawing& drawing, int page) {
    std::vector<std::string> names;
    int count = 0;
    if (cmxdraw_get_layer_count(drawing.handle(), page, &count) != CMXDRAW_OK) return names;
    for (int i = 0; i < count; ++i) {
        const char* name = nullptr;
        if (cmxdraw_get_layer_name(drawing.handle(), page, i, &name) == CMXDRAW_OK && name) names.push_back(name);
    }
    return names;
}

double rounded(double value) { return double(std::lround(value * 10.0)) / 10.0; }

// An input's whole path, for the title a shown name keeps: absolute, without
// "." and ".." steps; as given when the working folder is not known.
std::string wholePath(const std::string& input) {
    std::error_code ec;
    fs::path whole = fs::absolute(input, ec);
    return ec ? input : whole.lexically_normal().string();
}

// The name a card shows: relative to the input folder the file was found
// under, or the file's own name when it was named itself.
std::string cardName(const ConvertRecord& r) { return r.shownInput.empty() ? r.input : r.shownInput; }

// What became of one file in each kind of picture.
struct FileOutputs {
    const ConvertRecord* thumbnail;
    const ConvertRecord* png;
    const ConvertRecord* svg;
    const ConvertRecord* pdf;
};

// The entries of the pages of one file that was converted.
void addPages(const FileOutputs& f, const GalleryOptions& o, const fs::path& root, Json& pages) {
    Drawing drawing(f.thumbnail->input);
    if (!drawing.opened()) return;
    const int count = std::max<int32_t>(drawing.pages(), 1);
    for (int p = 1; p <= count; ++p) {
        PageOptions thumb;
        thumb.page = p;
        thumb.width = thumb.height = o.thumbnail;
        cmxdraw_options options;
        cmxdraw_picture_size size = CMXDRAW_INIT(cmxdraw_picture_size), natural = CMXDRAW_INIT(cmxdraw_picture_size);
        double widthPt = 0, heightPt = 0;
        if (pictureOptions(drawing, thumb, false, options, size) != CMXDRAW_OK) continue;
        cmxdraw_options_init(&options);
        options.page = p;
        if (cmxdraw_get_picture_size(drawing.handle(), &options, &natural) != CMXDRAW_OK) continue;
        cmxdraw_get_natural_size(drawing.handle(), p, &widthPt, &heightPt);
        Json page = Json::object();
        page["file"] = cardName(*f.thumbnail);
        page["path"] = wholePath(f.thumbnail->input);
        page["page"] = p;
        page["pages"] = count;
        page["width"] = natural.width;
        page["height"] = natural.height;
        page["widthPt"] = rounded(widthPt);
        page["heightPt"] = rounded(heightPt);
        page["layers"] = layerNames(drawing, p);
        page["text"] = pageTexts(drawing, p);
        page["thumb"] = linkTo(numberedOutput(f.thumbnail->output, p), root);
        page["thumbWidth"] = size.width;
        page["thumbHeight"] = size.height;
        page["png"] = linkTo(numberedOutput(f.png->output, p), root);
        page["svg"] = linkTo(numberedOutput(f.svg->output, p), root);
        page["svgScript"] = linkTo(numberedOutput(f.svg->output, p) + ".js", root);
        page["pdf"] = linkTo(f.pdf->output, root);
        pages.push_back(std::move(page));
    }
}

// JSON text that is also safe anywhere in a script: ASCII only, and no '<'
// (a "</script>" in a name stays text in every reader).
std::string scriptJson(const Json& value) {
    std::string text = value.dump(-1, ' ', true, Json::error_handler_t::replace);
    std::string safe;
    safe.reserve(text.size());
    for (char c : text) safe += c == '<' ? std::string("\\u003c") : std::string(1, c);
    return safe;
}

bool readWhole(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    text = all.str();
    return bool(in) || in.eof();
}

// Each page's SVG again as a script that hands it to the page: a page
// opened from file:// may run the folder's scripts but read no file.
bool writeSvgScripts(const Json& pages, const fs::path& root, std::string& error) {
    for (size_t i = 0; i < pages.size(); ++i) {
        const std::string svg = (root / fs::path(pages[i]["svgFile"].get<std::string>())).string();
        std::string text;
        if (!readWhole(svg, text)) {
            error = "cannot read " + svg;
            return false;
        }
        std::string script = "cmxGallery.svg(" + std::to_string(i) + ", " + scriptJson(Json(text)) + ");\n";
        if (!hostlib::writeOutputFile(svg + ".js", script, error)) return false;
    }
    return true;
}

// The reason a file is listed as failed: its first failure among the kinds
// of picture, or empty.
std::string failureOf(const FileOutputs& f) {
    for (const ConvertRecord* r : {f.thumbnail, f.svg, f.pdf, f.png})
        if (r->problem.failed()) return problemText(r->problem);
    return {};
}

Json failureEntry(const ConvertRecord& r, const std::string& reason) {
    Json j = Json::object();
    j["file"] = cardName(r);
    j["path"] = wholePath(r.input);
    j["reason"] = reason;
    return j;
}

// The site's data: every page of the files that were converted, and the
// files (and folders) that failed with their reasons.
Json galleryData(const std::vector<std::vector<ConvertRecord>>& runs, const GalleryOptions& o, const fs::path& root) {
    Json pages = Json::array(), failures = Json::array();
    for (size_t i = 0; i < runs[0].size(); ++i) {
        FileOutputs f{&runs[0][i], &runs[1][i], &runs[2][i], &runs[3][i]};
        if (f.thumbnail->fate == ConvertRecord::Fate::Folder) {
            if (f.thumbnail->problem.failed())
                failures.push_back(failureEntry(*f.thumbnail, problemText(f.thumbnail->problem)));
            continue;
        }
        std::string reason = failureOf(f);
        if (!reason.empty()) {
            failures.push_back(failureEntry(*f.thumbnail, reason));
            continue;
        }
        size_t before = pages.size();
        addPages(f, o, root, pages);
        for (size_t p = before; p < pages.size(); ++p)
            pages[p]["svgFile"] = fs::path(numberedOutput(f.svg->output, pages[p]["page"].get<int>()))
                                      .lexically_relative(root)
                                      .string();
    }
    Json data = Json::object();
    data["pages"] = std::move(pages);
    data["failures"] = std::move(failures);
    return data;
}

bool writeSite(Json& data, const fs::path& root, std::string& error) {
    if (!writeSvgScripts(data["pages"], root, error)) return false;
    for (Json& page : data["pages"]) page.erase("svgFile");
    const std::pair<const char*, std::string> files[] = {
        {"index.html", kGalleryIndexHtml},
        {"gallery.js", kGalleryScript},
        {"gallery.css", kGalleryStyle},
        {"data.js", "cmxGallery.load(" + scriptJson(data) + ");\n"},
    };
    for (const auto& [name, text] : files)
        if (!hostlib::writeOutputFile((root / name).string(), text, error)) return false;
    return true;
}

int runGallery(const GalleryOptions& o) {
    const fs::path root(o.outputFolder);
    // The thumbnails first, their failures told as they come; the other
    // kinds of picture fail for the same files, told once.
    const ConvertOptions kinds[] = {pictures(o, "thumbnails", "png", o.thumbnail), pictures(o, "png", "png", 0),
                                    pictures(o, "svg", "svg", 0), pictures(o, "pdf", "pdf", 0)};
    std::vector<std::vector<ConvertRecord>> runs;
    for (const ConvertOptions& kind : kinds) {
        std::optional<std::vector<ConvertRecord>> records = convertRecords(kind, runs.empty());
        if (!records) return kExitFailed;
        runs.push_back(std::move(*records));
    }
    Json data = galleryData(runs, o, root);
    std::string error;
    if (!writeSite(data, root, error)) {
        tellError("cmxtool: " + error);
        return kExitFailed;
    }
    const size_t failed = data["failures"].size();
    tellError("cmxtool: " + std::to_string(data["pages"].size()) + " pages in " +
              shownName((root / "index.html").string()) +
              (failed ? "; " + std::to_string(failed) + " files failed, listed there" : std::string()));
    return failed ? kExitFailed : kExitOk;
}

}  // namespace

Command addGalleryCommand(CLI::App& program) {
    auto options = std::make_shared<GalleryOptions>();
    Command c;
    c.app = addCommand(program, "gallery", "Write a static web site that shows every page of many files", Sizes::None);
    c.app->add_option("INPUTS", options->inputs, "CMX files, and folders to take the .cmx files of")
        ->required()
        ->type_name("");
    c.app->add_option("-o,--output", options->outputFolder, "the folder to write the site into")
        ->required()
        ->type_name("DIR");
    c.app->add_flag("-r,--recursive", options->recursive, "look into subfolders too");
    c.app->add_option("-j,--jobs", options->jobs, "threads to use (default: one per processor)")
        ->type_name("N")
        ->check(wholeNumber(1, 4096));
    c.app->add_option("--thumbnail", options->thumbnail, "the side of a thumbnail's box in pixels (default 256)")
        ->type_name("PX")
        ->check(wholeNumber(16, 2048));
    c.check = [options]() -> std::optional<int> {
        if (options->outputFolder == "-")
            return usageError("gallery writes into a folder; -o - is for one file (use export)", "gallery");
        return std::nullopt;
    };
    c.run = [options] { return runGallery(*options); };
    c.subject = [options] { return options->outputFolder; };
    return c;
}

}  // namespace cmxtool
