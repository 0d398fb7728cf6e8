// SPDX-License-Identifier: MIT
// The floor of `cmxtool export` for a star drawing: a program that only
// fills and strokes the same star paths with Cairo, at the same size, on the
// same white ground, and writes them with the same PNG writer. No module, no
// toolkit, no drawing model:
//
//   export_floor [-t] [-n] OUT.png [WIDTH [STARS [COLOURS]]]
//
// WIDTH defaults to 1000 pixels, STARS to 400, COLOURS to 8, as
// bench/export_vs_floor.sh runs it beside `cmxtool export -w WIDTH`. -n
// paints on no ground (transparent, as cmxtool's default); -t prints the
// milliseconds of the painting (the surface made and painted) and of the
// encoding.
#include <cairo.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/star_geometry.h"
#include "hostlib/png_writer.h"

namespace {

void setColour(cairo_t* cr, cmxbench::StarColour c) {
    cairo_set_source_rgb(cr, c.red / 255.0, c.green / 255.0, c.blue / 255.0);
}

}  // namespace

int main(int argc, char** argv) {
    bool times = false, ground = true;
    for (; argc > 1 && argv[1][0] == '-' && argv[1][1] != '\0'; --argc, ++argv) {
        const std::string option = argv[1];
        if (option == "-t") {
            times = true;
        } else if (option == "-n") {
            ground = false;
        } else {
            argc = 0;
            break;
        }
    }
    if (argc < 2 || argc > 5) {
        std::fprintf(stderr, "usage: export_floor [-t] [-n] OUT.png [WIDTH [STARS [COLOURS]]]\n");
        return 2;
    }
    const int width = argc > 2 ? std::atoi(argv[2]) : 1000;
    const int count = argc > 3 ? std::atoi(argv[3]) : 400;
    const int colours = argc > 4 ? std::atoi(argv[4]) : 8;
    if (width < 1 || count < 1 || colours < 1) return 2;

    std::vector<cmxbench::Star> stars;
    double left = 1e300, right = -1e300, bottom = 1e300, top = -1e300;
    for (int i = 0; i < count; ++i) {
        stars.push_back(cmxbench::starAt(i, colours));
        for (const auto& [x, y] : stars.back().corners) {
            left = std::min(left, double(x));
            right = std::max(right, double(x));
            bottom = std::min(bottom, double(y));
            top = std::max(top, double(y));
        }
    }
    // The outlines reach half a pen beyond the corners; y points up in the file.
    const double half = cmxbench::kStarPenWidth / 2;
    left -= half;
    right += half;
    bottom -= half;
    top += half;
    const double scale = width / (right - left);
    const int height = std::max(1, int(std::lround((top - bottom) * scale)));

    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    cairo_surface_t* surface =
        cairo_image_surface_create(ground ? CAIRO_FORMAT_RGB24 : CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    if (ground) {
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
    }
    cairo_set_line_width(cr, cmxbench::kStarPenWidth * scale);
    const cmxbench::StarColour outline = cmxbench::tableColour(colours);
    for (const cmxbench::Star& star : stars) {
        for (size_t k = 0; k < star.corners.size(); ++k) {
            const double x = (star.corners[k][0] - left) * scale;
            const double y = (top - star.corners[k][1]) * scale;
            if (k == 0) {
                cairo_move_to(cr, x, y);
            } else {
                cairo_line_to(cr, x, y);
            }
        }
        cairo_close_path(cr);
        setColour(cr, cmxbench::tableColour(star.colour));
        cairo_fill_preserve(cr);
        setColour(cr, outline);
        cairo_stroke(cr);
    }
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    const Clock::time_point painted = Clock::now();

    std::string bytes, error;
    const bool encoded = hostlib::encodePng(surface, hostlib::PngOptions{}, bytes, error);
    const Clock::time_point done = Clock::now();
    cairo_surface_destroy(surface);
    if (times) {
        auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
        std::printf("paint %.2f ms, encode %.2f ms\n", ms(painted - start), ms(done - painted));
    }
    if (!encoded) {
        std::fprintf(stderr, "export_floor: %s\n", error.c_str());
        return 1;
    }
    std::FILE* out = std::fopen(argv[1], "wb");
    const bool written = out && std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    if (!out || std::fclose(out) != 0 || !written) {
        std::fprintf(stderr, "export_floor: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
