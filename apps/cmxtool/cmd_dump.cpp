// cmxtool dump: the drawing a page gives, as JSON.
#include <cstdio>

#include "apps/cmxtool/commands.h"
#include "apps/cmxtool/json_dump.h"

namespace cmxtool {

int runDump(const Module& module, const DumpOptions& options) {
    FileOutcome outcome;

    // fltInfo tells the format and the page count; the page itself comes
    // from fltLoad into a handle of our own, which keeps whatever was added
    // even when the page fails part way.
    InfoAnswer info = callInfo(module, options.file, {options.page, {}, kDefaultDpi}, nullptr);
    VectorHandle handle;
    LoadAnswer load = loadVector(module, options.file, options.page, handle);
    if (auto text = pageNote(options.page, load.requestPage)) outcome.notes.push_back(*text);

    Json out = Json::object();
    out["result"] = load.result;
    if (info.filled) out["format"] = info.format;
    if (info.pages) {
        out["pages"] = *info.pages;
        out["page"] = load.requestPage;
    }
    writeDrawingDocument(out, handle.drawing(), [](const std::string& text) { std::fputs(text.c_str(), stdout); });
    std::fflush(stdout);

    if (!succeeded(load.result)) outcome.problem = problemOf(load.result, options.file);
    return finish(options.file, outcome);
}

}  // namespace cmxtool
