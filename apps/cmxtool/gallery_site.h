// SPDX-License-Identifier: MIT
// The fixed files of the gallery's site: the page, its script and its style.
// What the page shows comes in data.js, which only calls the script with
// JSON; the script builds every element from it with textContent and
// attributes, never as markup, and the page's Content-Security-Policy lets
// no script run but the site's own files.
#pragma once

namespace cmxtool {

extern const char* const kGalleryIndexHtml;
extern const char* const kGalleryScript;
extern const char* const kGalleryStyle;

}  // namespace cmxtool
