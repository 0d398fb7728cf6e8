// SPDX-License-Identifier: MIT
// The vector library's drawing model: what a vector handle holds once the
// filter has filled it. Layers, then items in the order they were added, each
// with the layer that was active. Everything is copied out of the filter's
// descriptions, so the model owns all it refers to.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace omb {

struct Point {
    double x = 0.0;
    double y = 0.0;
};

// A colour as the file defined it, beside the record's RGB value: its model
// (layout::kModel*) and value bytes (CMYK and CMY in percent, RGB 0..255).
struct ColourSpec {
    uint8_t model = 0;  // kModelNone: only the record's RGB value
    uint8_t values[4] = {0, 0, 0, 0};
};

// Caps and joins, as the pen record gives them.
enum class LineCap : uint8_t { Butt = 0, Round = 1, Square = 2 };
enum class LineJoin : uint8_t { Miter = 0, Round = 1, Bevel = 2 };

// The filter's 64-byte pen record.
struct Pen {
    uint32_t style = 5;  // 0 solid, 3 dashed, 5 none
    int32_t aspectWidth = 0;
    int32_t width = 0;   // points / 2.54, rounded up
    uint32_t color = 0;  // 0x00BBGGRR
    // The unrounded widths in points, when the record carries them and they
    // agree with the integer widths (see readPen); painted instead of those.
    bool exact = false;
    double widthPoints = 0.0;
    double aspectWidthPoints = 0.0;
    // Round unless the record says otherwise.
    LineCap cap = LineCap::Round;
    LineJoin join = LineJoin::Round;
    ColourSpec spec;
    // The file's dash pattern in pen widths, drawn and skipped in turn; the
    // library's own pattern while dashCount is 0.
    uint8_t dashCount = 0;
    uint16_t dash[8] = {};
};

// The filter's 172-byte brush record.
struct Brush {
    uint32_t kind = 0;
    uint32_t style = 1;  // 0 solid, 1 hollow
    uint32_t color = 0;  // 0x00BBGGRR
    uint32_t flag = 0;
    ColourSpec spec;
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
    int32_t recordBits = 0;  // the record's position 20, as the filter set it
    int32_t bits = 0;        // bits per pixel the library reads from the rows
    int32_t bytesPerRow = 0;
    int32_t imageBytes = 0;
    int32_t rows = 0;             // rows stored
    std::vector<uint8_t> pixels;  // rows * bytesPerRow bytes, in index order
};

enum class ItemKind { Group, PolyCurve, Rectangle, Ellipse, Text, Raster };

struct Item {
    ItemKind kind = ItemKind::Group;
    int32_t layer = -1;  // index of the layer active when added, -1 for none
    uint32_t type = 0;   // the description's object type (3, 7, 13, 14, 15)
    std::string name;    // group name

    // Geometry in points. Poly-curve: its points. Rectangle: two corners.
    // Ellipse: the centre. Text: the position. Raster: two corners.
    std::vector<Point> points;
    std::vector<uint8_t> pointTypes;  // poly-curve: 6 move, 2 line, 4 Bezier, +1 close
    Point radii;                      // ellipse

    Pen pen;
    Brush brush;

    bool rotated = false;
    double rotation = 0.0;  // the value vectorRotateObject was given
    bool hasCentre = false;
    Point centre;  // the offset of the centre point, when one was given

    std::string text;         // text: its character
    double textHeight = 0.0;  // points
    Font font;
    FontMetrics metrics;

    Raster raster;
};

// The items of a drawing in the order they were added, kept in blocks of
// kBlock items that never move once made: a drawing of a million objects
// grows without copying what it holds at each doubling, and without the
// fresh memory a doubling array touches for the copies. Items are
// constructed as they are added, so the blocks' memory beyond the last item
// is not touched.
class ItemList {
public:
    static constexpr size_t kBlock = 256;

    template <typename List, typename Value>
    class Iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = Item;
        using difference_type = std::ptrdiff_t;
        using pointer = Value*;
        using reference = Value&;

        Iterator() = default;
        Iterator(List* list, size_t index) : list_(list), index_(index) {}
        reference operator*() const { return (*list_)[index_]; }
        pointer operator->() const { return &(*list_)[index_]; }
        reference operator[](difference_type n) const { return (*list_)[size_t(difference_type(index_) + n)]; }
        Iterator& operator++() {
            ++index_;
            return *this;
        }
        Iterator operator++(int) {
            Iterator was = *this;
            ++index_;
            return was;
        }
        Iterator& operator--() {
            --index_;
            return *this;
        }
        Iterator operator--(int) {
            Iterator was = *this;
            --index_;
            return was;
        }
        Iterator& operator+=(difference_type n) {
            index_ = size_t(difference_type(index_) + n);
            return *this;
        }
        Iterator& operator-=(difference_type n) { return *this += -n; }
        friend Iterator operator+(Iterator i, difference_type n) { return i += n; }
        friend Iterator operator+(difference_type n, Iterator i) { return i += n; }
        friend Iterator operator-(Iterator i, difference_type n) { return i -= n; }
        friend difference_type operator-(const Iterator& a, const Iterator& b) {
            return difference_type(a.index_) - difference_type(b.index_);
        }
        friend bool operator==(const Iterator& a, const Iterator& b) { return a.index_ == b.index_; }
        friend auto operator<=>(const Iterator& a, const Iterator& b) { return a.index_ <=> b.index_; }

    private:
        List* list_ = nullptr;
        size_t index_ = 0;
    };
    using iterator = Iterator<ItemList, Item>;
    using const_iterator = Iterator<const ItemList, const Item>;

    ItemList() = default;
    ItemList(const ItemList& other) {
        for (const Item& item : other) push_back(item);
    }
    ItemList(ItemList&& other) noexcept : blocks_(std::move(other.blocks_)), size_(other.size_) {
        other.blocks_.clear();
        other.size_ = 0;
    }
    ItemList& operator=(ItemList other) noexcept {
        std::swap(blocks_, other.blocks_);
        std::swap(size_, other.size_);
        return *this;
    }
    ~ItemList() { clear(); }

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    Item& operator[](size_t i) { return blocks_[i / kBlock][i % kBlock]; }
    const Item& operator[](size_t i) const { return blocks_[i / kBlock][i % kBlock]; }
    Item& at(size_t i) { return i < size_ ? (*this)[i] : outOfRange(); }
    const Item& at(size_t i) const { return i < size_ ? (*this)[i] : outOfRange(); }
    Item& back() { return (*this)[size_ - 1]; }
    const Item& back() const { return (*this)[size_ - 1]; }
    iterator begin() { return {this, 0}; }
    iterator end() { return {this, size_}; }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size_}; }

    void push_back(const Item& item) {
        new (slot()) Item(item);
        ++size_;
    }
    void push_back(Item&& item) {
        new (slot()) Item(std::move(item));
        ++size_;
    }
    // Ends the last item; its block stays for the next one.
    void pop_back() noexcept { (*this)[--size_].~Item(); }

    void clear() noexcept {
        for (size_t i = size_; i > 0; --i) (*this)[i - 1].~Item();
        for (Item* block : blocks_) ::operator delete(block, std::align_val_t(alignof(Item)));
        blocks_.clear();
        size_ = 0;
    }

private:
    [[noreturn]] static Item& outOfRange() { throw std::out_of_range("omb::ItemList::at"); }
    // Where the next item goes; a new block when the last one is full.
    void* slot() {
        if (size_ == blocks_.size() * kBlock) {
            blocks_.reserve(blocks_.size() + 1);
            blocks_.push_back(
                static_cast<Item*>(::operator new(kBlock * sizeof(Item), std::align_val_t(alignof(Item)))));
        }
        return &blocks_[size_ / kBlock][size_ % kBlock];
    }

    std::vector<Item*> blocks_;
    size_t size_ = 0;
};

struct Layer {
    std::string name;
    uint32_t flag = 0;
};

// The box of everything the drawing paints, outlines included, in points.
struct Extent {
    bool empty = true;
    double minX = 0.0, minY = 0.0, maxX = 0.0, maxY = 0.0;
};

// Where a host takes the items of a drawing as they are completed, instead
// of the drawing keeping them (vectorSetItemSink): `take` receives each item
// (a const Item*) and answers 1 to go on.
struct ItemSink {
    int32_t (*take)(void* context, const void* item) = nullptr;
    void* context = nullptr;
};

class CmykTransform;  // cmyk.h

// How the drawing's CMYK and CMY colours are shown (vectorSetCmyk).
struct ColourSettings {
    bool plain = false;                            // the records' RGB values: the filter's formula
    std::shared_ptr<const CmykTransform> profile;  // null: the system's default profile
};

// Told of work on the drawing (vectorSetProgress): answers 0 to go on.
struct ProgressHook {
    int32_t (*tell)(void* context, int32_t phase, uint64_t done, uint64_t total) = nullptr;
    void* context = nullptr;
};

struct Drawing {
    std::vector<Layer> layers;
    // The items still held, in the order they were added. With a sink that
    // is at most the last one added: the earlier ones went to the sink.
    ItemList items;
    int32_t activeLayer = -1;
    int32_t groups = 0;
    ItemSink sink;
    size_t handedOn = 0;  // items given to a sink: items[0] is item handedOn + 1
    Extent handedExtent;  // the box of what those items paint, as if still held
    // How it is shown rather than what it holds: a host may set it on a
    // drawing it only reads.
    mutable ColourSettings colours;
    // The layers painted (vectorShowLayers): all when empty; else a flag per
    // layer index. Items outside every layer are always painted.
    std::vector<uint8_t> shownLayers;
    ProgressHook progress;
    bool stopped = false;  // the progress hook said stop: adds are refused
    // Text drawn as the outlines of its glyphs (vectorSetTextAsPaths).
    mutable bool textAsPaths = false;
    // Room kept clear around the drawing where it is fitted (vectorSetMargin),
    // in the units of the rectangle it is fitted into.
    mutable double margin = 0.0;
};

// Whether the painter and the SVG writer show an item of `layer`.
inline bool layerShown(const Drawing& drawing, int32_t layer) {
    if (drawing.shownLayers.empty() || layer < 0) return true;
    return size_t(layer) < drawing.shownLayers.size() && drawing.shownLayers[size_t(layer)] != 0;
}

// Items between two calls of a progress hook.
constexpr size_t kProgressEvery = 512;

// The drawing a vector handle holds, or null before vectorInit.
const Drawing* drawingOf(const void* handle);

// The drawing's extent: that of the items handed on, then of those held.
Extent drawingExtent(const Drawing& drawing);

// Adds what the item paints to `extent`, as drawingExtent adds it: extending
// an extent item by item in the drawing's order gives the drawing's.
void extendBy(Extent& extent, const Item& item);

// The natural size in pixels of the drawing at `dpi`: its extent, with at
// least one pixel in each direction (0 x 0 for an empty drawing).
void naturalSize(const Drawing& drawing, double dpi, int32_t& width, int32_t& height);

}  // namespace omb
