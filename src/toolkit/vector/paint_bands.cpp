// SPDX-License-Identifier: MIT
// Pictures painted in bands of rows on several threads: the work shared out
// band by band, and delivered in order on the caller's thread.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include <cairo.h>

#include <cmxfilter/ombvector.h>
#include "toolkit/edge.h"
#include "toolkit/vector/paint_bands.h"
#include "toolkit/vector/painter.h"

using namespace omb;

namespace {

// Threads inside band runs of the whole process, callers included: a run
// starts only as many helpers as leave the cores not oversubscribed by the
// runs already going (several pictures painted at once share the cores).
std::atomic<int32_t> threadsBusy{0};

// The most threads band runs of the process use at once: the host's
// choice (vectorSetBandThreads), else the cores.
std::atomic<int32_t> threadLimit{0};

int32_t cores() {
    int32_t limit = threadLimit.load();
    if (limit > 0) return limit;
    unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : int32_t(std::min(n, 1024u));
}

int32_t threadsFor(int32_t threads, int32_t bands) {
    int32_t wanted = threads > 0 ? std::min(threads, cores()) : cores();
    return std::max(1, std::min(wanted, bands));
}

// What the caller's thread does while it waits for the helpers' bands: 1
// to go on, anything else stops the run with that answer.
using WaitPoll = int32_t (*)(void* closure);

// How long the caller's thread waits for a helper before it polls again.
constexpr std::chrono::milliseconds kPollEvery{5};

// One run: bands are taken in order by whichever thread is free, at most
// `window` ahead of the last one delivered, so that what waits to be
// delivered stays bounded; the caller's thread delivers them in order and
// works on bands between deliveries.
class Run {
public:
    Run(int32_t bands, int32_t threads, VectorBandWork work, VectorBandDeliver deliver, void* closure,
        WaitPoll poll = nullptr)
        : bands_(bands),
          window_(deliver ? 2 * threads : bands),
          work_(work),
          deliver_(deliver),
          poll_(poll),
          closure_(closure),
          done_(size_t(bands), 0) {}

    // The helpers' loop: bands until none is left or the run stops.
    void help(int32_t worker) {
        std::unique_lock<std::mutex> guard(lock_);
        for (;;) {
            if (stopped() || next_ >= bands_) return;
            Took took = workOne(guard, worker);
            if (took == Took::Refused) return;
            if (took == Took::Nothing) changed_.wait(guard);
        }
    }

    // The caller's loop: delivers each band once it is done, works between.
    int32_t lead() {
        std::unique_lock<std::mutex> guard(lock_);
        while (!stopped() && delivered_ < bands_) {
            if (done_[size_t(delivered_)]) {
                int32_t band = delivered_;
                guard.unlock();
                int32_t answer = deliver_ ? call([&] { return deliver_(closure_, band); }) : 1;
                guard.lock();
                ++delivered_;
                if (answer != 1) result_ = answer;
                changed_.notify_all();
                continue;
            }
            if (!retry_.empty()) {
                // A band a helper could not get memory for: this thread
                // paints it (with its own memory), the helper has left.
                int32_t band = retry_.back();
                retry_.pop_back();
                guard.unlock();
                int32_t answer = call([&] { return work_(closure_, band, 0); });
                guard.lock();
                done_[size_t(band)] = 1;
                if (answer != 1 && result_ == 1) result_ = answer;
                continue;
            }
            if (workOne(guard, 0) != Took::Nothing) continue;
            if (!poll_) {
                changed_.wait(guard);
                continue;
            }
            changed_.wait_for(guard, kPollEvery);
            guard.unlock();
            int32_t answer = call([&] { return poll_(closure_); });
            guard.lock();
            if (answer != 1 && result_ == 1) result_ = answer;
        }
        stop_ = true;
        changed_.notify_all();
        return result_;
    }

    // Ends the run for the helpers (the caller has stopped).
    void finish() {
        std::lock_guard<std::mutex> guard(lock_);
        stop_ = true;
        changed_.notify_all();
    }

private:
    bool stopped() const { return stop_ || result_ != 1; }

    enum class Took { Nothing, Band, Refused };

    // Takes the next band when the window allows and works on it.
    Took workOne(std::unique_lock<std::mutex>& guard, int32_t worker) {
        if (next_ >= bands_ || next_ >= delivered_ + window_) return Took::Nothing;
        int32_t band = next_++;
        guard.unlock();
        int32_t answer = call([&] { return work_(closure_, band, worker); });
        guard.lock();
        if (answer == -1 && worker != 0) {
            // Memory refused on a helper costs its help, not the picture.
            retry_.push_back(band);
            changed_.notify_all();
            return Took::Refused;
        }
        done_[size_t(band)] = 1;
        if (answer != 1 && result_ == 1) result_ = answer;
        changed_.notify_all();
        return Took::Band;
    }

    // A callback's answer; what the toolkit's own code throws (memory) is
    // an answer too, so that a thread never ends a run by an exception.
    template <typename Call>
    static int32_t call(Call c) {
        try {
            return c();
        } catch (const std::bad_alloc&) {
            return -1;
        } catch (...) {
            return 0;
        }
    }

    const int32_t bands_;
    const int32_t window_;
    const VectorBandWork work_;
    const VectorBandDeliver deliver_;
    const WaitPoll poll_;
    void* const closure_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<char> done_;
    int32_t next_ = 0;
    int32_t delivered_ = 0;
    int32_t result_ = 1;
    bool stop_ = false;
    std::vector<int32_t> retry_;  // bands left by helpers, for the caller
};

// Counts the threads of a run among the busy ones while it lives.
class Busy {
public:
    explicit Busy(int32_t n) : n_(n) { threadsBusy.fetch_add(n); }
    ~Busy() { threadsBusy.fetch_sub(n_); }
    void add(int32_t n) {
        threadsBusy.fetch_add(n);
        n_ += n;
    }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;

private:
    int32_t n_;
};

int32_t runBands(int32_t bands, int32_t threads, VectorBandWork work, VectorBandDeliver deliver, void* closure,
                 WaitPoll poll = nullptr) {
    if (bands <= 0) return 1;
    int32_t wanted = threadsFor(threads, bands);
    Busy busy(1);
    // Helpers beyond what the other runs leave free would only take turns
    // with them on the same cores.
    int32_t free = cores() - threadsBusy.load();
    int32_t helpers = std::max(0, std::min(wanted - 1, free));
    Run run(bands, helpers + 1, work, deliver, closure, poll);
    std::vector<std::thread> pool;
    pool.reserve(size_t(helpers));
    for (int32_t w = 1; w <= helpers; ++w) {
        try {
            pool.emplace_back([&run, w] { run.help(w); });
        } catch (const std::exception&) {
            break;  // the threads that could start do the work
        }
    }
    busy.add(int32_t(pool.size()));
    int32_t result = run.lead();
    run.finish();
    for (std::thread& t : pool) t.join();
    return result;
}

bool validPicture(const VectorBandPicture* p) {
    return p && p->width > 0 && p->height > 0 && p->fromRow >= 0 && p->toRow <= p->height && p->fromRow <= p->toRow &&
           p->bandRows > 0 && (p->format == CAIRO_FORMAT_ARGB32 || p->format == CAIRO_FORMAT_RGB24);
}

int32_t bandCount(const VectorBandPicture& p) {
    return int32_t((int64_t(p.toRow) - p.fromRow + p.bandRows - 1) / p.bandRows);
}

// Paints rows [top, top + rows) of the picture over its background onto
// `surface`, whose first pixel is the picture's column `left` of row `top`.
int32_t paintBand(const BandPlan& plan, const VectorBandPicture& p, cairo_surface_t* surface, int32_t left, int32_t top,
                  int32_t rows, BandWatch& watch, bool caller) {
    cairo_surface_set_device_offset(surface, -double(left), -double(top));
    // Held so that what the painting throws (memory) leaves no context behind.
    std::unique_ptr<cairo_t, decltype(&cairo_destroy)> context(cairo_create(surface), cairo_destroy);
    cairo_t* cr = context.get();
    uint32_t alpha = p.background >> 24;
    if (alpha != 0) {
        cairo_set_source_rgba(cr, double((p.background >> 16) & 0xFF) / 255.0,
                              double((p.background >> 8) & 0xFF) / 255.0, double(p.background & 0xFF) / 255.0,
                              double(alpha) / 255.0);
        cairo_paint(cr);
    }
    plan.paint(cr, top, rows, &watch, caller);
    cairo_status_t status = cairo_status(cr);
    context.reset();
    cairo_surface_flush(surface);
    if (watch.stop.load()) return 0;  // the progress hook said stop
    if (status == CAIRO_STATUS_SUCCESS) return 1;
    return status == CAIRO_STATUS_NO_MEMORY ? -1 : 0;
}

struct SurfaceFree {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, SurfaceFree>;

// Rows painted above and below each band and then dropped: Cairo clamps
// what it rasterises to the surface, and the row at a surface's edge may
// then differ by a step of coverage from the same row inside a larger
// surface (bands_test finds such rows with no margin and with one row of
// it, none with two). A band's own rows never lie near its surface's edge.
constexpr int32_t kMarginRows = 4;
constexpr int32_t marginRows() { return kMarginRows; }

// The widest image surface Cairo makes. A wider picture's bands are painted
// in tiles across, each on a surface with as many columns more left and
// right as a band has rows above and below, for the same reason.
constexpr int32_t kWidestSurface = 32767;

struct Tiling {
    int32_t count;   // tiles across a band
    int32_t width;   // columns of each (the last may have fewer)
    int32_t margin;  // columns painted left and right of a tile and dropped
};

// Tiles of a picture `width` wide: the whole row when one surface holds it
// (and no margin), else tiles of equal width. They follow the width alone.
Tiling tilingOf(int32_t width) {
    if (width <= kWidestSurface) return {1, width, 0};
    const int32_t usable = kWidestSurface - 2 * kMarginRows;
    const int32_t count = (width + usable - 1) / usable;
    return {count, (width + count - 1) / count, kMarginRows};
}

// Each worker's surface, made at its first band: a tile of the band's rows
// and the margin around them; and, for a picture of several tiles handed on
// band by band, the band's rows put together.
class BandSurfaces {
public:
    BandSurfaces(const VectorBandPicture& p, int32_t workers)
        : picture_(p), tiling_(tilingOf(p.width)), surfaces_(size_t(workers)), rows_(size_t(workers)) {}

    const Tiling& tiling() const { return tiling_; }

    // The worker's surface, cleared, holding rows [top - margin, top + rows +
    // margin) of the picture and a tile's columns with their margin; null
    // when it cannot be made (`why` says why).
    cairo_surface_t* forBand(int32_t worker, int32_t& why) {
        SurfacePtr& surface = surfaces_[size_t(worker)];
        int32_t height = picture_.bandRows + 2 * marginRows();
        if (!surface) {
            surface.reset(cairo_image_surface_create(cairo_format_t(picture_.format),
                                                     tiling_.width + 2 * tiling_.margin, height));
            cairo_status_t made = cairo_surface_status(surface.get());
            if (made != CAIRO_STATUS_SUCCESS) {
                surface.reset();
                why = made == CAIRO_STATUS_NO_MEMORY ? -1 : 0;
                return nullptr;
            }
            return surface.get();
        }
        // A band starts from nothing, as a new surface does.
        cairo_surface_flush(surface.get());
        std::memset(cairo_image_surface_get_data(surface.get()), 0,
                    size_t(cairo_image_surface_get_stride(surface.get())) * size_t(height));
        cairo_surface_mark_dirty(surface.get());
        return surface.get();
    }

    // The worker's memory for a whole band's rows, 4 bytes a pixel.
    unsigned char* rowsOf(int32_t worker) {
        std::vector<unsigned char>& rows = rows_[size_t(worker)];
        rows.resize(size_t(picture_.width) * 4 * size_t(picture_.bandRows));
        return rows.data();
    }

    // The rows of band `band`.
    void rowsOfBand(int32_t band, int32_t& top, int32_t& rows) const {
        top = picture_.fromRow + band * picture_.bandRows;
        rows = std::min(picture_.bandRows, picture_.toRow - top);
    }

private:
    const VectorBandPicture& picture_;
    const Tiling tiling_;
    std::vector<SurfacePtr> surfaces_;
    std::vector<std::vector<unsigned char>> rows_;
};

// The first pixel of the tile's own rows and columns on its surface.
unsigned char* ownPixelsOf(cairo_surface_t* surface, const Tiling& tiling) {
    return cairo_image_surface_get_data(surface) + int64_t(marginRows()) * cairo_image_surface_get_stride(surface) +
           int64_t(tiling.margin) * 4;
}

// Copies `rows` rows of `bytes` bytes, `fromStride` and `toStride` apart.
void copyRows(unsigned char* to, int64_t toStride, const unsigned char* from, int64_t fromStride, int32_t rows,
              size_t bytes) {
    for (int32_t y = 0; y < rows; ++y) std::memcpy(to + int64_t(y) * toStride, from + int64_t(y) * fromStride, bytes);
}

// A picture painted band by band, each band on its worker's surface (tile
// by tile when it is wider than a surface): into the caller's memory
// (`pixels`, or through `io` for a layout of the caller's own: each band's
// rows go onto the surface, are painted over there and come back) or handed
// to the caller's `take`.
struct Job {
    const BandPlan* plan = nullptr;
    const VectorBandPicture* picture = nullptr;
    BandSurfaces* surfaces = nullptr;
    BandWatch* watch = nullptr;
    unsigned char* pixels = nullptr;
    int32_t stride = 0;
    const BandRowsIo* io = nullptr;
    VectorBandTake take = nullptr;
    VectorBandDeliver deliver = nullptr;
    void* closure = nullptr;

    static int32_t work(void* closure, int32_t band, int32_t worker) {
        auto& self = *static_cast<Job*>(closure);
        const VectorBandPicture& p = *self.picture;
        const Tiling& tiling = self.surfaces->tiling();
        int32_t top, rows, why = 0;
        self.surfaces->rowsOfBand(band, top, rows);
        // One tile: its rows are handed on from the surface itself; several:
        // they are put together in the worker's memory first.
        unsigned char* together =
            !self.pixels && !self.io && tiling.count > 1 ? self.surfaces->rowsOf(worker) : nullptr;
        const int64_t togetherStride = int64_t(p.width) * 4;
        for (int32_t t = 0; t < tiling.count; ++t) {
            const int32_t left = t * tiling.width;
            const int32_t columns = std::min(tiling.width, p.width - left);
            const size_t bytes = size_t(columns) * 4;
            cairo_surface_t* surface = self.surfaces->forBand(worker, why);
            if (!surface) return why;
            const int32_t stride = cairo_image_surface_get_stride(surface);
            unsigned char* own = ownPixelsOf(surface, tiling);
            unsigned char* theirs = self.pixels ? self.pixels + int64_t(top) * self.stride + int64_t(left) * 4 : nullptr;
            if (theirs) copyRows(own, stride, theirs, self.stride, rows, bytes);
            if (self.io) self.io->in(self.io->closure, top, rows, left, columns, own, stride);
            if (theirs || self.io) cairo_surface_mark_dirty(surface);
            const int32_t m = marginRows();
            // Worker 0 is the caller's thread.
            int32_t painted = paintBand(*self.plan, p, surface, left - tiling.margin, top - m, rows + 2 * m,
                                        *self.watch, worker == 0);
            if (painted != 1) return painted;
            if (theirs) {
                copyRows(theirs, self.stride, own, stride, rows, bytes);
            } else if (self.io) {
                self.io->out(self.io->closure, top, rows, left, columns, own, stride);
            } else if (together) {
                copyRows(together + int64_t(left) * 4, togetherStride, own, stride, rows, bytes);
            } else {
                return self.take(self.closure, band, top, rows, own, stride, worker);
            }
        }
        if (together) return self.take(self.closure, band, top, rows, together, int32_t(togetherStride), worker);
        return 1;
    }

    static int32_t handOn(void* closure, int32_t band) {
        auto& self = *static_cast<Job*>(closure);
        return self.deliver(self.closure, band);
    }

    // The caller's thread, waiting: tells how far the helpers are.
    static int32_t poll(void* closure) { return static_cast<Job*>(closure)->watch->tell() ? 1 : 0; }
};

// Pixels a thread of a picture paints at least: a thread started takes its
// own heap, stack, band surface and compressor (a few hundred page faults),
// which a band of a small picture does not repay. Beside other pictures
// (a batch), a picture 1000 pixels a side keeps to 3 threads and leaves the
// cores to the others; alone in the process it may take 10 of its 12 bands'
// threads: on idle cores about 0.43 of one thread's time, where 3 take 0.56
// and 12 the same 0.43 at more CPU.
constexpr int64_t kPixelsPerThread = int64_t(256) << 10;
constexpr int64_t kPixelsPerThreadAlone = int64_t(96) << 10;

// The threads asked for a picture (0: every core), no more than its pixels
// keep busy.
int32_t threadsForPixels(const VectorBandPicture& picture) {
    const int64_t pixels = int64_t(picture.width) * (int64_t(picture.toRow) - picture.fromRow);
    const int64_t perThread = threadsBusy.load() == 0 ? kPixelsPerThreadAlone : kPixelsPerThread;
    const int32_t busy = int32_t(std::clamp<int64_t>(pixels / perThread, 1, 1024));
    return picture.threads > 0 ? std::min(picture.threads, busy) : busy;
}

// Paints the picture of a valid `picture` request for `job` (its pixels, its
// io, or its take and deliver set), the drawing fitted into `rect` (the
// whole picture when null).
int32_t paintJob(const Drawing& drawing, const VectorBandPicture& picture, Job job, const Placement* rect = nullptr) {
    if (picture.fromRow == picture.toRow) return 1;
    int32_t bands = bandCount(picture);
    const Placement whole{0.0, 0.0, double(picture.width), double(picture.height)};
    const Placement& placed = rect ? *rect : whole;
    BandPlan plan(drawing, placed, picture.width, picture.height);
    // Counted once: the surfaces are made for these workers, and the run may
    // not take more even when the process's limit is raised meanwhile.
    const int32_t workers = vectorBandThreads(threadsForPixels(picture), bands);
    BandSurfaces surfaces(picture, workers);
    // Every band (every tile of it) goes through every item.
    BandWatch watch(drawing, uint64_t(plan.items()) * uint64_t(bands) * uint64_t(surfaces.tiling().count));
    job.plan = &plan;
    job.picture = &picture;
    job.surfaces = &surfaces;
    job.watch = &watch;
    return runBands(bands, workers, Job::work, job.deliver ? Job::handOn : nullptr, &job,
                    drawing.progress.tell ? Job::poll : nullptr);
}

}  // namespace

int32_t omb::paintBandsOver(const Drawing& drawing, const VectorBandPicture& picture, const Placement& rect,
                            const BandRowsIo& io) {
    if (!validPicture(&picture) || !io.in || !io.out) return 0;
    Job job{};
    job.io = &io;
    return paintJob(drawing, picture, job, &rect);
}

extern "C" int32_t vectorPaintPixels(void* handle, const VectorBandPicture* picture, unsigned char* pixels,
                                     int32_t stride) try {
    const Drawing* drawing = drawingOf(handle);
    if (!drawing || !validPicture(picture) || !pixels) return 0;
    if (int64_t(stride) < int64_t(picture->width) * 4 || stride % 4 != 0) return 0;
    Job job{};
    job.pixels = pixels;
    job.stride = stride;
    return paintJob(*drawing, *picture, job);
} catch (...) {
    return omb_edge::edgeAnswer();
}

extern "C" int32_t vectorPaintBands(void* handle, const VectorBandPicture* picture, VectorBandTake take,
                                    VectorBandDeliver deliver, void* closure) try {
    const Drawing* drawing = drawingOf(handle);
    if (!drawing || !validPicture(picture) || !take || !deliver) return 0;
    Job job{};
    job.take = take;
    job.deliver = deliver;
    job.closure = closure;
    return paintJob(*drawing, *picture, job);
} catch (...) {
    return omb_edge::edgeAnswer();
}

extern "C" int32_t vectorSetBandThreads(int32_t threads) {
    threadLimit.store(std::clamp(threads, 0, 1024));
    return 1;
}

extern "C" int32_t vectorBandThreads(int32_t threads, int32_t bands) { return threadsFor(threads, std::max(bands, 1)); }

extern "C" int32_t vectorRunBands(int32_t bands, int32_t threads, VectorBandWork work, VectorBandDeliver deliver,
                                  void* closure) try {
    if (!work) return 0;
    return runBands(bands, threads, work, deliver, closure);
} catch (...) {
    return omb_edge::edgeAnswer();
}
