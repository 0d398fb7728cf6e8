// SPDX-License-Identifier: MIT
// The public structs: their _init functions, the options read with zeros
// made defaults and each field checked, and the statuses' words.
#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>

#include "cmxdraw/entry.h"
#include <cmxfilter/ombvector.h>

namespace cmxdraw {

namespace {

// Puts statuses into words, records a call's outcome on its handle, and fills in and checks the
// structs callers pass. The _init functions write `size`, and readOptions uses that field to tell
// which interface a caller was built with. It then copies the options, turns zeros into defaults
// and stops at the first bad field with a sentence in `why`. The fail overloads end in one
// function that stores the sentence and returns the status. LayerScope applies the chosen layers
// to the drawing and lifts the choice when it ends.
struct Explanation {
    int status;
    const char* message;
};

// One line for every status, the module's results among them.
constexpr Explanation kExplanations[] = {
    {CMXDRAW_OK, "success"},
    {CMX_DONE, "done"},
    {CMX_SHORT, "done, with a record that was short or not handled"},
    {CMXDRAW_ENOMEM, "out of memory"},
    {CMXDRAW_ESHORT, "file cut short (fewer bytes than expected)"},
    {CMXDRAW_EFORMAT, "not a CMX file, or an unsupported or corrupt one"},
    {CMXDRAW_ENOHANDLE, "no vector handle"},
    {CMXDRAW_EOPEN, "cannot open file"},
    {CMX_ERR_SAVE, "saving is not supported"},
    {CMX_ERR_WORK_LIMIT, "the drawing needs more work than the limit allows"},
    {CMXDRAW_EINVAL, "invalid argument"},
    {CMXDRAW_EMODULE, "cannot load the filter module"},
    {CMXDRAW_ESIZE, "picture size out of range"},
    {CMXDRAW_ECAIRO, "cannot make or paint the picture"},
    {CMXDRAW_EWRITE, "cannot write the output"},
    {CMXDRAW_EINTERNAL, "internal error"},
    {CMXDRAW_ENOTCMX, "not a CMX file"},
    {CMXDRAW_ECORRUPT, "corrupt data in a CMX file"},
    {CMXDRAW_ECANCELLED, "cancelled"},
    {CMXDRAW_EVERSION, "the filter module is of another major version"},
};

// Shared by cmxdraw_options_init and readOptions, so a zeroed dpi and an initialised one mean the
// same.
constexpr double kDefaultDpi = 96.0;

// The sizes of the options of earlier interfaces, each ending before a
// field added since (the threads and the CMYK fields, text_to_path, the
// zoom, the margin): sizes this library knows too.
constexpr size_t kEarlierOptionSizes[] = {offsetof(cmxdraw_options, threads), offsetof(cmxdraw_options, text_to_path),
                                          offsetof(cmxdraw_options, zoom), offsetof(cmxdraw_options, margin)};

// Only an exact match counts: a size between two known ones is left to readStruct.
bool earlierOptionSize(size_t size) {
    for (size_t known : kEarlierOptionSizes)
        if (size == known) return true;
    return false;
}

}  // namespace

// %g keeps six significant digits, so 96.0 reads "96" and the longest result fits well within the
// 32 bytes.
std::string number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

// Results from 1 up are success, -1 to -99 pass through as statuses of the same value, and 0 or
// anything from -100 down becomes CMXDRAW_ETOOLKIT.
int statusOfResult(int32_t result) {
    if (result >= 1) return CMXDRAW_OK;
    if (result < 0 && result > -100) return int(result);
    return CMXDRAW_ETOOLKIT;
}

// Never returns null: a status without a row in the table, CMXDRAW_ETOOLKIT among them, gets the
// closing words.
const char* explanation(int status) {
    for (const Explanation& e : kExplanations)
        if (e.status == status) return e.message;
    return "toolkit error";
}

// Returns the status it was given, so a caller can report and return in one statement; without a
// handle the sentence is dropped. A null or empty message is replaced by the status's own words.
int fail(cmxdraw_handle* handle, int status, const char* message) noexcept {
    if (!handle) return status;
    // The assignment may allocate, and an exception leaving a noexcept function would end the
    // program.
    try {
        handle->message = message && *message ? message : explanation(status);
    } catch (...) {
        // No memory for the sentence: the status's words stand in (the
        // string keeps what it had room for, or is emptied).
        handle->message.clear();
    }
    return status;
}

int fail(cmxdraw_handle* handle, int status, const std::string& message) noexcept {
    return fail(handle, status, message.c_str());
}

int fail(cmxdraw_handle* handle, const Outcome& outcome) noexcept {
    return fail(handle, outcome.status, outcome.message);
}

// No upper bound is checked, as the number of pages is not known here. `page` is taken by value,
// so `used` may be the same variable, as in readOptions; it is left alone on failure.
bool readPage(int page, int& used, const char* what, std::string& why) {
    if (page < 0) {
        why = std::string(what) + " " + std::to_string(page) + " is not a page (pages count from 1; 0 is page 1)";
        return false;
    }
    used = page == 0 ? 1 : page;
    return true;
}

bool readOptions(const cmxdraw_options* options, cmxdraw_options& o, std::string& why) {
    if (!options) {
        cmxdraw_options_init(&o);
        return true;
    }
    // The options of an earlier interface are a size this library knows
    // too: the fields past their end keep their defaults.
    if (earlierOptionSize(options->size)) {
        cmxdraw_options_init(&o);
        // This also copies the caller's smaller `size` over the one just set, which is why the
        // next line sets it again.
        std::memcpy(&o, options, options->size);
        o.size = sizeof o;
    } else if (!readStruct(options, o, "cmxdraw_options", why)) {
        return false;
    }
    if (!readPage(o.page, o.page, "cmxdraw_options.page", why)) return false;
    auto side = [&](int value, const char* name) {
        if (value >= 0 && value <= CMXDRAW_MAX_STREAMED_SIDE) return true;
        why = std::string("cmxdraw_options.") + name + " " + std::to_string(value) + " is out of range (0 to " +
              std::to_string(CMXDRAW_MAX_STREAMED_SIDE) + " pixels; 0: not given)";
        return false;
    };
    if (!side(o.width, "width") || !side(o.height, "height")) return false;
    // Zero is replaced before the check, which therefore refuses only negative, infinite and NaN
    // values.
    if (o.dpi == 0.0) o.dpi = kDefaultDpi;
    if (!std::isfinite(o.dpi) || !(o.dpi > 0.0)) {
        why = "cmxdraw_options.dpi " + number(o.dpi) + " is not a resolution (above 0; 0 for 96)";
        return false;
    }
    if (o.zoom == 0.0) o.zoom = 1.0;
    // The product is checked too: a dpi of 1e300 and a zoom of 1e10 are each finite, but together
    // they overflow to infinity.
    if (!std::isfinite(o.zoom) || !(o.zoom > 0.0) || !std::isfinite(o.dpi * o.zoom)) {
        why = "cmxdraw_options.zoom " + number(o.zoom) + " is not a scale (above 0, finite at the dpi; 0 for 1)";
        return false;
    }
    // Runs after zoom 0 has become 1, so a caller who leaves zoom at zero can still give a width
    // or height.
    if (o.zoom != 1.0 && (o.width > 0 || o.height > 0)) {
        why =
            "cmxdraw_options.zoom " + number(o.zoom) + " scales the natural size; it does not go with width or height";
        return false;
    }
    if (o.bitmap_path != 0 && o.bitmap_path != 1) {
        why = "cmxdraw_options.bitmap_path " + std::to_string(o.bitmap_path) + " is neither 0 nor 1";
        return false;
    }
    if (!std::isfinite(o.margin) || !(o.margin >= 0.0) || o.margin > CMXDRAW_MAX_STREAMED_SIDE) {
        why = "cmxdraw_options.margin " + number(o.margin) + " is out of range (0 to " +
              std::to_string(CMXDRAW_MAX_STREAMED_SIDE) + " pixels)";
        return false;
    }
    if (o.margin > 0.0 && o.bitmap_path) {
        why = "cmxdraw_options.margin is for the vector path; the bitmap path paints the whole picture";
        return false;
    }
    // The field holds the level plus 1, keeping 0 free for the default: level 0 is stored as 1 and
    // level 9 as 10.
    if (o.png_compression < 0 || o.png_compression > CMXDRAW_PNG_LEVEL(9)) {
        why = "cmxdraw_options.png_compression " + std::to_string(o.png_compression) +
              " is out of range (0 for the default, CMXDRAW_PNG_LEVEL(0) to CMXDRAW_PNG_LEVEL(9))";
        return false;
    }
    if (o.threads < 0) {
        why = "cmxdraw_options.threads " + std::to_string(o.threads) + " is below 0 (0: every core)";
        return false;
    }
    if (o.cmyk_mode != CMXDRAW_CMYK_MANAGED && o.cmyk_mode != CMXDRAW_CMYK_PLAIN) {
        why = "cmxdraw_options.cmyk_mode " + std::to_string(o.cmyk_mode) +
              " is neither CMXDRAW_CMYK_MANAGED nor CMXDRAW_CMYK_PLAIN";
        return false;
    }
    if (o.text_to_path != 0 && o.text_to_path != 1) {
        why = "cmxdraw_options.text_to_path " + std::to_string(o.text_to_path) + " is neither 0 nor 1";
        return false;
    }
    // Only the pointer and count are looked at here; the entries are checked by LayerScope, so the
    // caller's array must still be there then.
    if (!o.layers && o.layer_count > 0) {
        why = "cmxdraw_options.layers is null but layer_count is " + std::to_string(o.layer_count);
        return false;
    }
    if (!o.layers) o.layer_count = 0;
    return true;
}

// With no layers named the drawing is left as it is. A failure is left in status_ with set_ still
// false, so the destructor undoes nothing.
LayerScope::LayerScope(cmxdraw_handle* handle, const cmxdraw_options& o) : handle_(handle) {
    if (o.layer_count == 0) return;
    size_t layers = handle->document->layerNames().size();
    std::vector<int32_t> shown;
    shown.reserve(o.layer_count);
    for (size_t i = 0; i < o.layer_count; ++i) {
        int layer = o.layers[i];
        if (layer < 0) {
            status_ = fail(handle, CMXDRAW_EINVAL,
                           "cmxdraw_options.layers[" + std::to_string(i) + "] " + std::to_string(layer) +
                               " is not a layer index (they count from 0)");
            return;
        }
        // One options record serves pages with fewer layers: an index past
        // a page's last names nothing there.
        if (size_t(layer) < layers) shown.push_back(layer);
    }
    // None of the layers named is on the page: only what lies outside every
    // layer is drawn (a layer past the last shows nothing).
    if (shown.empty()) shown.push_back(int32_t(layers));
    // On a page of 3 layers, a request for 0 and 5 passes {0}, and a request for 7 alone passes
    // {3}, an index no layer has.
    if (vectorShowLayers(handle->document->vectorHandle(), shown.data(), uint32_t(shown.size())) != 1) {
        status_ = fail(handle, CMXDRAW_ENOMEM);
        return;
    }
    set_ = true;
}

// Keeps this choice of layers from carrying over to the handle's next use. The handle and its
// document must outlive the scope; the result is dropped because a destructor has no way to report
// it.
LayerScope::~LayerScope() {
    if (set_) (void)vectorShowLayers(handle_->document->vectorHandle(), nullptr, 0);
}

}  // namespace cmxdraw

using namespace cmxdraw;

namespace {

// Writes the whole current struct whatever size the caller's field held, unlike
// cmxdraw_options_init.
template <typename Struct>
void clearWithSize(Struct* value) {
    if (!value) return;
    *value = Struct{};
    value->size = sizeof(Struct);
}

}  // namespace

extern "C" {

const char* cmxdraw_version(void) { return CMXDRAW_VERSION_STRING; }

const char* cmxdraw_strerror(int status) { return explanation(status); }

// Reads options->size before writing anything: an earlier interface's size limits what is written,
// and any other value, zero included, gets the full current struct.
void cmxdraw_options_init(cmxdraw_options* options) {
    if (!options) return;
    cmxdraw_options defaults{};
    defaults.size = sizeof defaults;
    defaults.page = 1;
    defaults.dpi = kDefaultDpi;
    defaults.zoom = 1.0;
    // A caller built with an earlier interface's options says so in its
    // size: nothing past its struct is written.
    size_t size = earlierOptionSize(options->size) ? options->size : sizeof defaults;
    defaults.size = size;
    std::memcpy(options, &defaults, size);
}

// Offset and file size start at -1 because 0 is a possible value of both.
void cmxdraw_error_init(cmxdraw_error* error) {
    clearWithSize(error);
    if (error) {
        error->offset = -1;
        error->file_size = -1;
    }
}

void cmxdraw_picture_size_init(cmxdraw_picture_size* size) { clearWithSize(size); }
void cmxdraw_file_info_init(cmxdraw_file_info* info) { clearWithSize(info); }
void cmxdraw_file_format_init(cmxdraw_file_format* format) { clearWithSize(format); }
void cmxdraw_item_init(cmxdraw_item* item) { clearWithSize(item); }
void cmxdraw_item_record_init(cmxdraw_item_record* record) { clearWithSize(record); }

void cmxdraw_open_options_init(cmxdraw_open_options* options) {
    clearWithSize(options);
    if (options) options->page = 1;
}

}  // extern "C"
