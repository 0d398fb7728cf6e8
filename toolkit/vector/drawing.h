// The vector library's drawing model: what a vector handle holds once the
// filter has filled it. Layers, then items in the order they were added, each
// with the layer that was active. Everything is copied out of the filter's
// descriptions, so the model owns all it refers to.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace omb {

struct Point {
    double x = 0.0;
    double y = 0.0;
};

// The filter's 64-byte pen record.
struct Pen {
    uint32_t style = 5;       // 0 solid, 3 dashed, 5 none
    int32_t aspectWidth = 0;
    int32_t width = 0;        // points / 2.54, rounded up
    uint32_t color = 0;       // 0x00BBGGRR
    // The unrounded widths in points, when the record carries them and they
    // agree with the integer widths (see readPen); painted instead of those.
    bool exact = false;
    double widthPoints = 0.0;
    double aspectWidthPoints = 0.0;
};

// The filter's 172-byte brush record.
struct Brush {
    uint32_t kind = 0;
    uint32_t style = 1;       // 0 solid, 1 hollow
    uint32_t color = 0;       // 0x00BBGGRR
    uint32_t flag = 0;
};

// The 60-byte font record of a text object.
struct Font {
    int32_t height = 0;
    int32_t width = 0;
    int32_t escapement = 0;
    int32_t orientation = 0;
    int32_t weight = 0;
    uint8_t italic = 0;
    uint8_t underline = 0;
    uint8_t strikeOut = 0;
    uint8_t charSet = 0;
    uint8_t outPrecision = 0;
    uint8_t clipPrecision = 0;
    uint8_t quality = 0;
    uint8_t pitchAndFamily = 0;
    std::string face;
};

struct FontMetrics {
    int32_t height = 0;
    int32_t descent = 0;
};

// An embedded picture with its rows, as the bitmap record described it.
struct Raster {
    int32_t width = 0;
    int32_t height = 0;
    int32_t recordBits = 0;   // the record's position 20, as the filter set it
    int32_t bits = 0;         // bits per pixel the library reads from the rows
    int32_t bytesPerRow = 0;
    int32_t imageBytes = 0;
    int32_t rows = 0;         // rows stored
    std::vector<uint8_t> pixels;  // rows * bytesPerRow bytes, in index order
};

enum class ItemKind { Group, PolyCurve, Rectangle, Ellipse, Text, Raster };

struct Item {
    ItemKind kind = ItemKind::Group;
    int32_t layer = -1;       // index of the layer active when added, -1 for none
    uint32_t type = 0;        // the description's object type (3, 7, 13, 14, 15)
    std::string name;         // group name

    // Geometry in points. Poly-curve: its points. Rectangle: two corners.
    // Ellipse: the centre. Text: the position. Raster: two corners.
    std::vector<Point> points;
    std::vector<uint8_t> pointTypes;  // poly-curve: 6 move, 2 line, 4 Bezier, +1 close
    Point radii;                      // ellipse

    Pen pen;
    Brush brush;

    bool rotated = false;
    double rotation = 0.0;    // the value vectorRotateObject was given
    bool hasCentre = false;
    Point centre;             // the offset of the centre point, when one was given

    std::string text;         // text: its character
    double textHeight = 0.0;  // points
    Font font;
    FontMetrics metrics;

    Raster raster;
};

struct Layer {
    std::string name;
    uint32_t flag = 0;
};

struct Drawing {
    std::vector<Layer> layers;
    std::vector<Item> items;
    int32_t activeLayer = -1;
    int32_t groups = 0;
};

// The drawing a vector handle holds, or null before vectorInit.
const Drawing* drawingOf(const void* handle);

// The box of everything the drawing paints, outlines included, in points.
struct Extent {
    bool empty = true;
    double minX = 0.0, minY = 0.0, maxX = 0.0, maxY = 0.0;
};
Extent drawingExtent(const Drawing& drawing);

// The natural size in pixels of the drawing at `dpi`: its extent, with at
// least one pixel in each direction (0 x 0 for an empty drawing).
void naturalSize(const Drawing& drawing, double dpi, int32_t& width, int32_t& height);

}  // namespace omb
