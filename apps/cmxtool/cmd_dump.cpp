// SPDX-License-Identifier: MIT
// cmxtool dump: the drawing a page gives, as JSON.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "apps/cmxtool/cli.h"
#include "apps/cmxtool/commands.h"
#include "apps/cmxtool/json_dump.h"
#include "apps/cmxtool/spool.h"
#include "hostlib/output_file.h"

namespace cmxtool {

namespace {

// The items' text as the module completes them, kept aside until the head
// and the layers, known only once the page is done, are written.
struct SpooledItems {
    Spool spool;
    size_t count = 0;
    std::string text;  // the item's text, its memory kept from one item to the next
};

int spoolItem(void* closure, const cmxdraw_item_record* item) {
    auto* items = static_cast<SpooledItems*>(closure);
    items->text.clear();
    appendItemText(items->text, *item, items->count);
    if (!items->spool.add(items->text)) return 1;  // stop
    ++items->count;
    return 0;
}

bool writeOut(const std::string& text) { return hostlib::writeStandardOutput(text.data(), text.size()); }

// The document's head and the page's layer names, for a drawing that opened.
void describePage(const Drawing& drawing, int page, int32_t result, Json& out, std::vector<std::string>& layers) {
    // Told again from the open, without drawing the page once more.
    cmxdraw_file_info info;
    cmxdraw_file_info_init(&info);
    bool filled = cmxdraw_get_file_info(drawing.handle(), page, 0, 0, kDefaultDpi, &info) == CMXDRAW_OK;
    out["result"] = result;
    if (filled) out["format"] = info.format;
    out["pages"] = drawing.pages();
    out["page"] = drawing.pageUsed(page);
    out["unit"] = "pt";  // of every coordinate, size and width in points
    int count = 0;
    if (cmxdraw_get_layer_count(drawing.handle(), page, &count) != CMXDRAW_OK) return;
    for (int i = 0; i < count; ++i) {
        const char* name = nullptr;
        if (cmxdraw_get_layer_name(drawing.handle(), page, i, &name) == CMXDRAW_OK) layers.push_back(name);
    }
}

}  // namespace

namespace {

// One page's document.
int dumpPage(const DumpOptions& options) {
    FileOutcome outcome;
    SpooledItems items;
    if (!items.spool.open()) {
        outcome.problem = Problem::ofMessage(items.spool.error());
        return finish(options.file, outcome);
    }
    Json out = Json::object();
    std::vector<std::string> layers;

    // The page is drawn once, its items going to the spool as the module
    // completes them; the handle keeps the layers (and whatever was added
    // before a failure part way went to the spool too).
    cmxdraw_open_options open;
    cmxdraw_open_options_init(&open);
    open.page = options.page;
    open.items = &spoolItem;
    open.items_closure = &items;
    Drawing drawing(options.file, open);
    int32_t result = drawing.openStatus();
    if (drawing.opened()) {
        if (auto text = pageNote(options.page, drawing.pageUsed(options.page))) outcome.notes.push_back(*text);
        result = open.page_result;
        describePage(drawing, options.page, result, out, layers);
    } else {
        out["result"] = moduleResultOf(result);
    }
    // A spool that could not be written is told instead of a document that
    // would miss items.
    if (!items.spool.flush()) {
        outcome.problem = Problem::ofMessage(items.spool.error());
        return finish(options.file, outcome);
    }
    size_t count = drawing.opened() ? items.count : 0;
    // A standard output that fails is told on the way out (main).
    bool written = writeDocumentStart(out, layers, count, writeOut) &&
                   (count == 0 || items.spool.copyOut([](const char* data, size_t size) {
                       return hostlib::writeStandardOutput(data, size);
                   })) &&
                   writeDocumentEnd(count, writeOut);
    if (written) hostlib::flushStandardOutput();
    if (!items.spool.error().empty()) {
        outcome.problem = Problem::ofMessage(items.spool.error());
        return finish(options.file, outcome);
    }

    if (!drawing.opened())
        outcome.problem = drawing.problem(result);
    else if (!succeeded(result))
        outcome.problem = problemOf(result);
    return finish(options.file, outcome);
}

// The pages a list names in the file, or the problem that it names none.
std::vector<int> pagesOf(const DumpOptions& options, FileOutcome& outcome) {
    Drawing drawing(options.file);
    if (!drawing.opened()) {
        outcome.problem = drawing.problem(drawing.openStatus());
        return {};
    }
    int count = std::max<int32_t>(drawing.pages(), 1);
    size_t n = 0;
    cmxdraw_parse_pages(options.pageList.c_str(), count, nullptr, 0, &n);
    std::vector<int> pages(n);
    cmxdraw_parse_pages(options.pageList.c_str(), count, pages.data(), pages.size(), &n);
    if (pages.empty())
        outcome.problem = Problem::ofMessage("no page of the list " + options.pageList + " is in the file (it has " +
                                             std::to_string(drawing.pages()) + " pages)");
    return pages;
}

std::optional<int> checkDump(DumpOptions& o) {
    if (auto status = takeFile(o.file, "dump")) return status;
    settlePageList(o.pageList, o.page);
    return std::nullopt;
}

}  // namespace

int runDump(const DumpOptions& options) {
    if (options.pageList.empty()) return dumpPage(options);
    FileOutcome outcome;
    std::vector<int> pages = pagesOf(options, outcome);
    if (pages.empty()) return finish(options.file, outcome);
    // The documents of the pages, in the list's order, as one JSON array.
    int status = kExitOk;
    DumpOptions one = options;
    for (size_t i = 0; i < pages.size(); ++i) {
        if (!writeOut(i == 0 ? "[\n" : ",\n")) break;
        one.page = pages[i];
        if (dumpPage(one) != kExitOk) status = kExitFailed;
    }
    writeOut("]\n");
    hostlib::flushStandardOutput();  // a failure is told on the way out (main)
    return status;
}

Command addDumpCommand(CLI::App& program) {
    auto options = std::make_shared<DumpOptions>();
    Command c;
    c.app = addCommand(program, "dump", "Print the objects a page gives, as JSON", Sizes::None);
    addFileArgument(c.app, options->file);
    c.app
        ->add_option("--page", options->pageList,
                     "page to use, from 1 (a page beyond the last means the last); or a list such as 1,3-4, 2- or "
                     "all: a JSON array of the pages' documents")
        ->type_name("PAGES")
        ->check(pageList());
    c.check = [options] { return checkDump(*options); };
    c.run = [options] { return runDump(*options); };
    c.subject = [options] { return options->file; };
    return c;
}

}  // namespace cmxtool
