// SPDX-License-Identifier: MIT
// Writes the small CMX drawings of samples/ with the tests' CMX writer:
//
//   shapes.cmx  tagged layout, little-endian, micrometre units: a landscape
//               with every kind of object the module draws (a layer, a
//               group, filled and outlined poly-curves with Bezier segments,
//               rectangles, a rotated one, ellipses, a dashed outline, RGB and
//               CMYK colours, "CMX" in Arial and an embedded 24-bit picture).
//   pages.cmx   fixed layout, big-endian, thousandths of an inch: two pages.
//
// Usage: make_samples [FOLDER]   (default: the source tree's samples/)
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/cmx_writer.h"
#include "support/images_list.h"
#include "support/tables_session.h"
#include "support/text_support.h"

namespace {

using namespace cmxtest;

constexpr int16_t kLayer = 11;
constexpr int16_t kGroup = 219;
constexpr int16_t kEllipse = 66;
constexpr int16_t kPolyCurve = 67;
constexpr int16_t kRectangle = 68;
constexpr int16_t kCharacters = 65;
constexpr int16_t kCharStyle = 85;
constexpr int16_t kPlacement = 69;
constexpr int16_t kJump = 111;

// Node kinds of a poly-curve point.
constexpr uint8_t kMove = 0x00;
constexpr uint8_t kLine = 0x40;
constexpr uint8_t kBezier = 0x80;     // a control point
constexpr uint8_t kBezierEnd = 0xC0;  // the point a Bezier segment ends at
constexpr uint8_t kClose = 0x08;

// Style words of the font table: regular and bold weight.
constexpr uint32_t kRegular = 0x100000;
constexpr uint32_t kBold = 0x4000000;

struct At {
    int32_t x, y;
};

struct Node {
    int32_t x, y;
    uint8_t kind;
};

// A page's instructions in the writer's layout. Fill and outline are
// references into the colour and outline tables; 0 leaves either out.
class PageBuilder {
public:
    explicit PageBuilder(const CmxWriter& w) : w_(w), page_(w.bytes()) {}

    const Bytes& bytes() const { return page_; }

    void layer() { add(kLayer, fixed() ? w_.bytes().zeros(20) : w_.bytes()); }

    void group() { add(kGroup, fixed() ? w_.bytes().zeros(27) : w_.bytes().tag(1, w_.bytes().zeros(27))); }

    void polyCurve(const std::vector<Node>& nodes, uint16_t fill, uint16_t outline) {
        Bytes list = w_.bytes();
        list.i16(int16_t(nodes.size()));
        for (const Node& n : nodes) coordinates(list, {n.x, n.y});
        for (const Node& n : nodes) list.u8(n.kind);
        add(kPolyCurve, shape(fill, outline, list));
    }

    // Centre, size and, in the tagged layout, a rotation in millionths of a
    // degree, counter-clockwise.
    void rectangle(int32_t cx, int32_t cy, int32_t width, int32_t height, uint16_t fill, uint16_t outline,
                   int32_t rotation = 0) {
        Bytes g = w_.bytes();
        if (fixed())
            g.i16(int16_t(cx)).i16(int16_t(cy)).i16(int16_t(width)).i16(int16_t(height)).zeros(3);
        else
            g.i32(cx).i32(cy).i32(width).i32(height).zeros(4).i32(rotation).zeros(16);
        add(kRectangle, shape(fill, outline, g));
    }

    void ellipse(int32_t cx, int32_t cy, int32_t dx, int32_t dy, uint16_t fill, uint16_t outline) {
        Bytes g = w_.bytes();
        if (fixed())
            g.i16(int16_t(cx)).i16(int16_t(cy)).i16(int16_t(dx)).i16(int16_t(dy)).zeros(5);
        else
            g.i32(cx).i32(cy).i32(dx).i32(dy).zeros(8).i32(0).zeros(17);
        add(kEllipse, shape(fill, outline, g));
    }

    // Font `font` of the font table at `size` file units, filled with colour `fill`.
    void charStyle(int16_t font, int32_t size, uint16_t fill) {
        Bytes data = w_.bytes();
        if (fixed()) {
            data.append(attributes(fill, 0)).i16(font).i16(int16_t(size)).i32(0).u8(0);
        } else {
            data.tag(1, attributes(fill, 0)).tag(2, w_.bytes().i16(font).i32(size).i32(0)).end();
        }
        add(kCharStyle, data);
    }

    // One character at each baseline position.
    void characters(const std::string& text, const std::vector<At>& positions) {
        Bytes run = w_.bytes();
        run.i16(int16_t(text.size()));
        for (char c : text) run.u16(uint8_t(c));
        for (const At& p : positions) coordinates(run, p);
        add(kCharacters, fixed() ? run : w_.bytes().tag(1, run).end());
    }

    // A picture stretched over the box from (left, bottom), `unit` file units a pixel.
    void picture(const Picture& picture, int32_t left, int32_t bottom, double unit) {
        Placement p;
        p.w = int32_t(picture.width);
        p.h = int32_t(picture.height);
        p.a = unit;
        p.d = unit;
        p.e = left;
        p.f = bottom;
        add(kPlacement, placementData(w_.layout(), w_.order(), p));
        // The picture follows a jump whose target lies before the page, so
        // the walk goes on right after it.
        add(kJump, jumpData(w_.layout(), w_.order(), 0));
        page_.append(imageList(w_.order(), pictureBytes(w_.order(), picture)));
    }

private:
    bool fixed() const { return w_.layout() == Layout::Fixed; }
    void add(int16_t code, const Bytes& data) { page_.append(w_.instruction(code, data)); }

    void coordinates(Bytes& b, At p) const {
        if (fixed())
            b.i16(int16_t(p.x)).i16(int16_t(p.y));
        else
            b.i32(p.x).i32(p.y);
    }

    // The attribute mask, a uniform fill of colour `fill`, outline `outline`.
    Bytes attributes(uint16_t fill, uint16_t outline) const {
        Bytes b = w_.bytes();
        b.u8(uint8_t((fill ? 1 : 0) | (outline ? 2 : 0)));
        if (fixed()) {
            if (fill) b.u16(1).u16(fill).u16(0);
            if (outline) b.u16(outline);
        } else {
            if (fill) b.tag(1, w_.bytes().u16(1).zeros(3).u16(fill)).end();
            if (outline) b.tag(1, w_.bytes().u16(outline)).end();
        }
        return b;
    }

    // Attributes, then the shape's own fields (the tagged layout's tag 2).
    Bytes shape(uint16_t fill, uint16_t outline, const Bytes& fields) const {
        Bytes data = w_.bytes();
        if (fixed()) return data.append(attributes(fill, outline)).append(fields);
        return data.tag(1, attributes(fill, outline)).tag(2, fields).end();
    }

    const CmxWriter& w_;
    Bytes page_;
};

ColourRecord rgb(uint8_t r, uint8_t g, uint8_t b) { return {5, {r, g, b}}; }
ColourRecord cmyk(uint8_t c, uint8_t m, uint8_t y, uint8_t k) { return {2, {c, m, y, k}}; }

// A window of 16 x 16 pixels: a dark frame, white bars across, and panes of
// sky that lighten towards the top.
Picture windowPicture() {
    return picture24(16, 16, [](uint32_t x, uint32_t y) -> uint32_t {
        if (x == 0 || y == 0 || x == 15 || y == 15) return 0x503219;
        if (x == 7 || x == 8 || y == 7 || y == 8) return 0xF4F4F0;
        uint32_t lift = 8 * (15 - y);
        return ((0x50 + lift) << 16) | ((0x98 + lift / 2) << 8) | 0xE0;
    });
}

// ---- shapes.cmx -------------------------------------------------------------

// Tagged, little-endian, unit 35 with a factor of a millionth: micrometres.
// The drawing is 120 x 80 mm; `mm` turns millimetres into file units.
std::vector<uint8_t> shapesFile() {
    auto mm = [](double v) { return int32_t(v * 1000.0); };
    CmxWriter w(Layout::Tagged, ByteOrder::Little, 35, 0.000001);

    enum Colour : uint16_t {
        kSky = 1,
        kSun,
        kSunRim,
        kHill,
        kHillRim,
        kRoof,
        kBrown,
        kWall,
        kDoor,
        kInk,
        kFrame,
        kCrown,
        kTrunk
    };
    w.addTable(21, "rclr",
               colourTable(w, {
                                  rgb(221, 236, 255),   // sky
                                  rgb(255, 204, 0),     // sun
                                  rgb(235, 120, 0),     // its rim
                                  cmyk(55, 0, 80, 20),  // hills
                                  cmyk(75, 0, 90, 50),  // their rim
                                  rgb(190, 60, 45),     // roof
                                  rgb(80, 40, 25),      // dark brown lines
                                  cmyk(0, 5, 25, 0),    // walls
                                  rgb(125, 75, 40),     // door
                                  rgb(30, 60, 140),     // lettering
                                  rgb(70, 90, 120),     // frame
                                  cmyk(50, 0, 60, 35),  // tree crown
                                  rgb(110, 70, 40),     // trunk
                              }));
    w.addTable(16, "rdot", lineStyleTable(w, {1, 4}));  // solid, dashed
    w.addTable(19, "rpen", penTable(w, {{mm(0.6), 100}, {mm(0.4), 100}}));
    enum Outline : uint16_t { kSunLine = 1, kGreenLine, kBrownLine, kFrameLine, kDashedHalo };
    w.addTable(15, "rott",
               outlineTable(w, {{1, kSunRim, 1}, {1, kHillRim, 2}, {1, kBrown, 2}, {1, kFrame, 1}, {2, kSunRim, 2}}));
    w.addFontTable(fontTable(Layout::Tagged, ByteOrder::Little, {{"Arial", kBold}}));

    PageBuilder page(w);
    page.layer();
    page.rectangle(mm(60), mm(40), mm(118), mm(78), kSky, kFrameLine);
    page.ellipse(mm(22), mm(62), mm(18), mm(18), kSun, kSunLine);
    page.ellipse(mm(22), mm(62), mm(25), mm(25), 0, kDashedHalo);  // a dashed halo, not filled

    // Rolling hills along the bottom: three Bezier segments closed by straight lines.
    page.polyCurve({{mm(1), mm(1), kMove},
                    {mm(1), mm(24), kLine},
                    {mm(20), mm(36), kBezier},
                    {mm(38), mm(30), kBezier},
                    {mm(52), mm(22), kBezierEnd},
                    {mm(66), mm(15), kBezier},
                    {mm(84), mm(36), kBezier},
                    {mm(100), mm(30), kBezierEnd},
                    {mm(108), mm(27), kBezier},
                    {mm(114), mm(22), kBezier},
                    {mm(119), mm(21), kBezierEnd},
                    {mm(119), mm(1), kLine},
                    {mm(1), mm(1), kLine | kClose}},
                   kHill, kGreenLine);

    // A tree on the right hill.
    page.rectangle(mm(106), mm(33), mm(3), mm(10), kTrunk, kBrownLine);
    page.ellipse(mm(106), mm(43), mm(14), mm(16), kCrown, kGreenLine);

    // The house, as a group: a square turned by 45 degrees for the roof, the
    // walls over its lower half, a door and a window.
    page.group();
    page.rectangle(mm(80), mm(38), mm(22.6), mm(22.6), kRoof, kBrownLine, 45000000);
    page.rectangle(mm(80), mm(28), mm(28), mm(20), kWall, kBrownLine);
    page.rectangle(mm(87), mm(24), mm(6), mm(11), kDoor, kBrownLine);
    page.picture(windowPicture(), mm(69), mm(25), mm(0.6));

    // "CMX" on one baseline, each letter where the one before it ends.
    page.charStyle(1, mm(14), kInk);
    page.characters("CMX", {{mm(40), mm(56)}, {mm(50.2), mm(56)}, {mm(61.8), mm(56)}});
    w.addPage(page.bytes());
    return w.build();
}

// ---- pages.cmx --------------------------------------------------------------

// Fixed layout, big-endian, thousandths of an inch (a factor of 1/1000 on an
// inch unit): two pages of 4 x 3 inches.
std::vector<uint8_t> pagesFile() {
    CmxWriter w(Layout::Fixed, ByteOrder::Big, 0, 0.001);
    enum Colour : uint16_t { kPaper = 1, kRed, kBlue, kGold, kDark, kTeal };
    w.addTable(21, "rclr",
               colourTable(w, {
                                  rgb(250, 246, 236),   // paper
                                  rgb(214, 48, 49),     // red
                                  cmyk(80, 45, 0, 0),   // blue
                                  rgb(255, 196, 0),     // gold
                                  rgb(40, 40, 48),      // dark lines and lettering
                                  cmyk(70, 0, 30, 10),  // teal
                              }));
    w.addTable(16, "rdot", lineStyleTable(w, {1, 4}));
    w.addTable(19, "rpen", penTable(w, {{20, 100}, {40, 100}}));
    enum Outline : uint16_t { kThin = 1, kDashed };
    w.addTable(15, "rott", outlineTable(w, {{1, kDark, 1}, {2, kDark, 2}}));
    w.addFontTable(fontTable(Layout::Fixed, ByteOrder::Big, {{"Arial", kRegular}}));

    // Page 1: three discs and a square on paper, captioned "1".
    PageBuilder one(w);
    one.layer();
    one.rectangle(2000, 1500, 4000, 3000, kPaper, kThin);
    one.ellipse(900, 1800, 1000, 1000, kRed, kThin);
    one.ellipse(1800, 1800, 1000, 1000, kBlue, kThin);
    one.ellipse(2700, 1800, 1000, 1000, kGold, kThin);
    one.rectangle(3400, 700, 700, 700, kTeal, kDashed);
    one.charStyle(1, 500, kDark);
    one.characters("1", {{400, 400}});
    w.addPage(one.bytes());

    // Page 2: a five-pointed star with straight edges, a wave of Beziers
    // under it (its control points stay on the paper, which the drawing's
    // extent counts), captioned "2".
    PageBuilder two(w);
    two.layer();
    two.rectangle(2000, 1500, 4000, 3000, kPaper, kThin);
    two.polyCurve({{2000, 2700, kMove},
                   {2260, 1960, kLine},
                   {3040, 1940, kLine},
                   {2420, 1460, kLine},
                   {2640, 700, kLine},
                   {2000, 1150, kLine},
                   {1360, 700, kLine},
                   {1580, 1460, kLine},
                   {960, 1940, kLine},
                   {1740, 1960, kLine | kClose}},
                  kGold, kThin);
    two.polyCurve({{300, 300, kMove},
                   {800, 600, kBezier},
                   {1200, 0, kBezier},
                   {2000, 300, kBezierEnd},
                   {2800, 600, kBezier},
                   {3200, 0, kBezier},
                   {3700, 300, kBezierEnd}},
                  0, kThin);
    two.charStyle(1, 500, kRed);
    two.characters("2", {{400, 2400}});
    w.addPage(two.bytes());
    return w.build();
}

bool writeFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "make_samples: cannot write %s\n", path.c_str());
        return false;
    }
    std::printf("%s (%zu bytes)\n", path.c_str(), bytes.size());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::filesystem::path folder = argc > 1 ? argv[1] : std::string(CMX_SOURCE_DIR) + "/samples";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    bool ok = writeFile(folder / "shapes.cmx", shapesFile());
    ok = writeFile(folder / "pages.cmx", pagesFile()) && ok;
    return ok ? 0 : 1;
}
