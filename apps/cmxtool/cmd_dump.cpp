// SPDX-License-Identifier: MIT
// cmxtool dump: the drawing a page gives, as JSON.
#include <cstdio>
#include <memory>

#include "apps/cmxtool/cli.h"
#include "apps/cmxtool/commands.h"
#include "apps/cmxtool/json_dump.h"
#include "apps/cmxtool/spool.h"
#include "hostlib/output_file.h"
#include <cmxfilter/ombvector.h>

namespace cmxtool {

namespace {

// The items' text as the module completes them, kept aside until the head
// and the layers, known only once the page is done, are written.
struct SpooledItems {
    Spool spool;
    size_t count = 0;
};

int spoolItem(void* closure, const void* item) {
    auto* items = static_cast<SpooledItems*>(closure);
    if (!items->spool.add(itemText(*static_cast<const omb::Item*>(item), items->count))) return 1;  // stop
    ++items->count;
    return 0;
}

bool writeOut(const std::string& text) { return hostlib::writeStandardOutput(text.data(), text.size()); }

}  // namespace

int runDump(const DumpOptions& options) {
    FileOutcome outcome;
    SpooledItems items;
    if (!items.spool.open()) {
        outcome.problem = Problem::ofMessage(items.spool.error());
        return finish(options.file, outcome);
    }
    Json out = Json::object();
    const omb::Drawing* model = nullptr;

    // The page is drawn once, its items going to the spool as the module
    // completes them; the vector handle keeps the layers (and whatever was
    // added before a failure part way went to the spool too).
    cmxdraw_item_stream stream{};
    stream.page = options.page;
    stream.take = &spoolItem;
    stream.closure = &items;
    Drawing drawing(options.file, stream);
    int32_t result = drawing.openStatus();
    if (drawing.opened()) {
        if (auto text = pageNote(options.page, drawing.pageUsed(options.page))) outcome.notes.push_back(*text);
        // Told again from the open, without drawing the page once more.
        cmxdraw_file_info info;
        bool filled = cmxdraw_get_file_info(drawing.handle(), options.page, 0, 0, kDefaultDpi, &info) == CMXDRAW_OK;
        result = stream.result;
        model = static_cast<const omb::Drawing*>(vectorModelOf(stream.vector_handle));
        out["result"] = result;
        if (filled) out["format"] = info.format;
        out["pages"] = drawing.pages();
        out["page"] = drawing.pageUsed(options.page);
        out["unit"] = "pt";  // of every coordinate, size and width in points
    } else {
        out["result"] = result;
    }
    // A spool that could not be written is told instead of a document that
    // would miss items.
    if (!items.spool.flush()) {
        outcome.problem = Problem::ofMessage(items.spool.error());
        return finish(options.file, outcome);
    }
    size_t count = drawing.opened() ? items.count : 0;
    // A standard output that fails is told on the way out (main).
    bool written = writeDocumentStart(out, model, count, writeOut) &&
                   (count == 0 || items.spool.copyOut([](const char* data, size_t size) {
                       return hostlib::writeStandardOutput(data, size);
                   })) &&
                   writeDocumentEnd(count, writeOut);
    if (written) hostlib::flushStandardOutput();
    if (!items.spool.error().empty()) {
        outcome.problem = Problem::ofMessage(items.spool.error());
        return finish(options.file, outcome);
    }

    if (!succeeded(result))
        outcome.problem = drawing.opened() ? problemOf(result, options.file) : drawing.problem(result);
    return finish(options.file, outcome);
}

Command addDumpCommand(CLI::App& program) {
    auto options = std::make_shared<DumpOptions>();
    Command c;
    c.app = addCommand(program, "dump", "Print the objects a page gives, as JSON", Sizes::None);
    addFileArgument(c.app, options->file);
    addPageOption(c.app, options->page);
    c.check = [options] { return takeFile(options->file, "dump"); };
    c.run = [options] { return runDump(*options); };
    c.subject = [options] { return options->file; };
    return c;
}

}  // namespace cmxtool
