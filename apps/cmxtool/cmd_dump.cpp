// cmxtool dump: the drawing a page gives, as JSON.
#include <cstdio>

#include "apps/cmxtool/commands.h"
#include "apps/cmxtool/json_dump.h"
#include "hostlib/output_file.h"
#include "ombvector.h"

namespace cmxtool {

int runDump(const DumpOptions& options) {
    FileOutcome outcome;
    Json out = Json::object();
    const omb::Drawing* model = nullptr;

    // The page is drawn into the library's vector handle, which keeps
    // whatever was added even when the page fails part way; the toolkit's
    // model of it is what is printed.
    Drawing drawing(options.file);
    int32_t result = drawing.openStatus();
    if (drawing.opened()) {
        if (auto text = pageNote(options.page, drawing.pageUsed(options.page))) outcome.notes.push_back(*text);
        cmxdraw_file_info info;
        bool filled = cmxdraw_get_file_info(drawing.handle(), options.page, 0, 0, kDefaultDpi, &info) == CMXDRAW_OK;
        const void* handle = nullptr;
        if (cmxdraw_get_vector_handle(drawing.handle(), options.page, &handle, &result) == CMXDRAW_OK)
            model = static_cast<const omb::Drawing*>(vectorModelOf(handle));
        out["result"] = result;
        if (filled) out["format"] = info.format;
        out["pages"] = drawing.pages();
        out["page"] = drawing.pageUsed(options.page);
        out["unit"] = "pt";  // of every coordinate, size and width in points
    } else {
        out["result"] = result;
    }
    // A standard output that fails is told on the way out (main).
    bool written = writeDrawingDocument(out, model, [](const std::string& text) {
        return hostlib::writeStandardOutput(text.data(), text.size());
    });
    if (written) hostlib::flushStandardOutput();

    if (!succeeded(result)) outcome.problem = problemOf(result, options.file);
    return finish(options.file, outcome);
}

}  // namespace cmxtool
