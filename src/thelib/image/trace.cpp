// Colour clustering and layering are ours; potrace fits the outlines of each
// layer with curves.
#include "thelib/image/trace.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <numeric>

#include <fmt/format.h>
#include <potracelib.h>

#include "thelib/base/parallel.h"
#include "thelib/image/trace_buffers.h"
#include "thelib/image/trace_number.h"

namespace project::thelib::trace {

using image::Image;

namespace {

// Patches of fewer pixels than this are dropped (a 4 x 4 speckle filter).
constexpr std::uint32_t kSpeckle = 16;
// Bits kept per channel when clustering (colour precision 6).
constexpr int kColourShift = 2;
// Largest channel difference at which neighbouring clusters form one layer.
constexpr int kLayerDifference = 16;
constexpr int kBlackWhiteThreshold = 128;
constexpr int kOpaque = 128;

// Rows below this many per thread are not worth a thread.
constexpr std::size_t kRowsPerThread = 64;
constexpr std::size_t kShapesPerThread = 256;
constexpr std::size_t kPixelsPerThread = std::size_t(1) << 16;
constexpr std::size_t kEdgesPerThread = std::size_t(1) << 16;
// How far ahead the layer joins fetch the parents of their edges.
constexpr std::size_t kPrefetchEdges = 16;
// Edges are sorted by colour difference in this many runs, each on a core.
constexpr std::size_t kEdgeRuns = 16;

constexpr int kWordBits = sizeof(potrace_word) * CHAR_BIT;

// A potrace bitmap of w x h pixels, all clear.
class Bitmap {
public:
    Bitmap(int w, int h) : words_((w + kWordBits - 1) / kWordBits), map_(std::size_t(words_) * h, 0) {
        bm_.w = w, bm_.h = h, bm_.dy = words_, bm_.map = map_.data();
    }
    void set(int x, int y) { map_[std::size_t(y) * words_ + x / kWordBits] |= potrace_word(1) << (kWordBits - 1 - x % kWordBits); }
    const potrace_bitmap_t* get() const { return &bm_; }

private:
    int words_;
    std::vector<potrace_word> map_;
    potrace_bitmap_t bm_{};
};

struct StateFree {
    void operator()(potrace_state_t* s) const { potrace_state_free(s); }
};
using State = std::unique_ptr<potrace_state_t, StateFree>;

Result<State> run_potrace(const Bitmap& bitmap) {
    std::unique_ptr<potrace_param_t, decltype(&potrace_param_free)> param(potrace_param_default(), &potrace_param_free);
    if (!param) return fail(std::strerror(errno));
    param->turdsize = kSpeckle - 1;  // paths of at most this area are dropped
    param->turnpolicy = POTRACE_TURNPOLICY_MINORITY;
    param->alphamax = 1.0;  // corners of about 60 degrees and sharper stay corners
    param->opticurve = 1;
    param->opttolerance = 0.2;
    errno = 0;
    State state(potrace_trace(param.get(), bitmap.get()));
    if (!state || state->status != POTRACE_STATUS_OK)
        return fail(errno ? std::strerror(errno) : "curve fitting did not complete");
    return state;
}

// One filled shape: its curves (an outline, then any holes), where it lies and its colour.
struct Shape {
    std::vector<const potrace_curve_t*> curves;
    double offset_x = 0, offset_y = 0;
    std::uint32_t colour = 0;
    double area = 0;
};

void put_point(std::string& out, const potrace_dpoint_t& p, double dx, double dy) {
    put_number(out, p.x - dx);
    out += ' ';
    put_number(out, p.y - dy);
}

std::string path_element(const Shape& shape) {
    // The shape's coordinates are written from the whole-pixel corner of its
    // bounds; the translate puts it back in place.
    double min_x = INFINITY, min_y = INFINITY;
    for (const auto* c : shape.curves)
        for (int i = 0; i < c->n; ++i)
            for (int k = 0; k < 3; ++k) {
                if (k == 0 && c->tag[i] == POTRACE_CORNER) continue;
                min_x = std::min(min_x, c->c[i][k].x), min_y = std::min(min_y, c->c[i][k].y);
            }
    const double fx = std::floor(min_x), fy = std::floor(min_y);
    std::string d = "<path d=\"";
    const std::size_t path_start = d.size();
    for (const auto* c : shape.curves) {
        if (c->n == 0) continue;
        if (d.size() != path_start) d += ' ';
        d += 'M';
        put_point(d, c->c[c->n - 1][2], fx, fy);
        for (int i = 0; i < c->n; ++i) {
            if (c->tag[i] == POTRACE_CURVETO) {
                d += 'C';
                put_point(d, c->c[i][0], fx, fy);
                d += ' ';
                put_point(d, c->c[i][1], fx, fy);
                d += ' ';
            } else {
                d += 'L';
                put_point(d, c->c[i][1], fx, fy);
                d += 'L';
            }
            put_point(d, c->c[i][2], fx, fy);
        }
        d += 'Z';
    }
    d += "\" fill=\"#";
    static constexpr char kHex[] = "0123456789abcdef";
    for (int shift = 20; shift >= 0; shift -= 4) d += kHex[(shape.colour >> shift) & 0xf];
    d += "\" transform=\"translate(";
    put_number(d, fx + shape.offset_x);
    d += ',';
    put_number(d, fy + shape.offset_y);
    d += ")\"/>\n";
    return d;
}

std::string svg_document(std::uint32_t width, std::uint32_t height, const std::vector<Shape>& shapes) {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- Generator: Quillmarsh image tracer -->\n";
    out += fmt::format("<svg version=\"1.1\" xmlns=\"http://www.w3.org/2000/svg\" width=\"{}\" height=\"{}\">\n", width, height);
    // Elements are written on every core, then joined in order.
    std::vector<std::string> elements(shapes.size());
    parallel::for_ranges(shapes.size(), kShapesPerThread, [&](std::size_t b, std::size_t e) {
        for (std::size_t i = b; i < e; ++i) elements[i] = path_element(shapes[i]);
    });
    std::size_t total = out.size() + 7;
    for (const auto& e : elements) total += e.size();
    out.reserve(total);
    for (const auto& e : elements) out += e;
    out += "</svg>\n";
    return out;
}

// The outlines of a traced layer with the holes directly inside each one.
void collect_shapes(const potrace_state_t& state, double dx, double dy, std::uint32_t colour, bool with_holes,
                    std::vector<Shape>& shapes) {
    for (const potrace_path_t* p = state.plist; p; p = p->next) {
        if (p->sign != '+') continue;
        Shape shape;
        shape.curves.push_back(&p->curve);
        if (with_holes)
            for (const potrace_path_t* h = p->childlist; h; h = h->sibling) shape.curves.push_back(&h->curve);
        shape.offset_x = dx, shape.offset_y = dy, shape.colour = colour, shape.area = p->area;
        shapes.push_back(std::move(shape));
    }
}

Result<std::string> trace_black_and_white(const Image& img) {
    Bitmap bitmap(int(img.width), int(img.height));
    for (std::uint32_t y = 0; y < img.height; ++y)
        for (std::uint32_t x = 0; x < img.width; ++x) {
            const std::uint8_t* p = img.at(x, y);
            if (p[0] < kBlackWhiteThreshold && p[3] >= kOpaque) bitmap.set(int(x), int(y));
        }
    auto state = run_potrace(bitmap);
    if (!state) return fail(state.error());
    std::vector<Shape> shapes;
    collect_shapes(**state, 0, 0, 0x000000, true, shapes);
    return svg_document(img.width, img.height, shapes);
}

// A cluster's pixel count and colour sums, side by side so one look finds
// both. Four bytes each hold the sums of images up to kNarrowSums pixels.
template <class Sum>
struct Tally {
    Sum count;
    Sum sum[3];
};
constexpr std::size_t kNarrowSums = UINT32_MAX / 256;

// The image-sized buffers of a colour trace, kept for the next one.
template <class Sum>
struct Workspace {
    std::vector<std::uint32_t> code, parent, start, grouped, seen_by, mean, small_index, layer_of, pixel_layer,
        layer_pixels;
    std::vector<Tally<Sum>> tally;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> edges, pairs;
    std::vector<bool> first;
    std::array<std::array<std::vector<std::uint32_t>, kLayerDifference>, kEdgeRuns> by_difference;
};

template <class Sum>
image::Kept<Workspace<Sum>> kept_workspace;

// v sized to n elements of `value`, in whatever room it already has.
template <class T>
void refill(std::vector<T>& v, std::size_t n, const T& value = T()) {
    v.clear();
    v.resize(n, value);
}

// v sized to n elements that the caller writes before reading: elements
// kept from an earlier use are left as they are.
template <class T>
void size_to(std::vector<T>& v, std::size_t n) {
    if (v.capacity() < n) refill(v, n);
    else v.resize(n);
}

// Clusters of pixels: union-find with colour sums.
template <class Sum>
struct Clusters {
    std::vector<std::uint32_t>& parent;
    std::vector<Tally<Sum>>& tally;
    // Once set, each root's colour(), kept up to date by join().
    std::vector<std::uint32_t>* colours = nullptr;

    Clusters(Workspace<Sum>& ws, std::size_t n) : parent(ws.parent), tally(ws.tally) {
        size_to(parent, n);
        std::iota(parent.begin(), parent.end(), 0u);
        size_to(tally, n);  // written for every pixel before use
    }
    Sum count(std::uint32_t a) const { return tally[a].count; }
    std::uint32_t find(std::uint32_t a) {
        while (parent[a] != a) a = parent[a] = parent[parent[a]];
        return a;
    }
    // find() without shortening the path, for many cores at once.
    std::uint32_t root(std::uint32_t a) const {
        while (parent[a] != a) a = parent[a];
        return a;
    }
    // Joins b's root into a's root.
    void join(std::uint32_t a, std::uint32_t b) {
        parent[b] = a;
        Tally<Sum>& t = tally[a];
        const Tally<Sum>& u = tally[b];
        t.count += u.count;
        for (int c = 0; c < 3; ++c) t.sum[c] += u.sum[c];
        if (colours) (*colours)[a] = colour(a);
    }
    int mean(std::uint32_t a, int c) const {
        const Sum k = tally[a].count;
        return int((tally[a].sum[c] + k / 2) / k);
    }
    int difference(std::uint32_t a, std::uint32_t b) const {
        int d = 0;
        if (colours) {
            const std::uint32_t ca = (*colours)[a], cb = (*colours)[b];
            for (int shift = 0; shift < 24; shift += 8)
                d = std::max(d, std::abs(int((ca >> shift) & 0xff) - int((cb >> shift) & 0xff)));
            return d;
        }
        for (int c = 0; c < 3; ++c) d = std::max(d, std::abs(mean(a, c) - mean(b, c)));
        return d;
    }
    std::uint32_t colour(std::uint32_t a) const {
        return (std::uint32_t(mean(a, 0)) << 16) | (std::uint32_t(mean(a, 1)) << 8) | std::uint32_t(mean(a, 2));
    }
};

std::uint32_t quantised(const std::uint8_t* p) {
    return (std::uint32_t(p[0] >> kColourShift) << 12) | (std::uint32_t(p[1] >> kColourShift) << 6) | (p[2] >> kColourShift);
}

// The pairs of patches the edges join, each pair once (smaller root first),
// in the order of the edge that first joins it: written over ws.edges.
template <class Sum>
void unique_pairs(Workspace<Sum>& ws, Clusters<Sum>& clusters, std::size_t n) {
    const auto& edges = ws.edges;
    auto& pairs = ws.pairs;
    size_to(pairs, edges.size());
    auto& start = ws.start;
    refill(start, n + 1);
    parallel::for_ranges(edges.size(), kEdgesPerThread, [&](std::size_t e0, std::size_t e1) {
        for (std::size_t e = e0; e < e1; ++e) {
            std::uint32_t a = clusters.root(edges[e].first), b = clusters.root(edges[e].second);
            if (a > b) std::swap(a, b);
            pairs[e] = {a, b};
        }
    });
    for (const auto& pair : pairs) ++start[pair.first + 1];
    for (std::size_t i = 0; i < n; ++i) start[i + 1] += start[i];
    // Edges grouped by their first root, in edge order within a group.
    auto& grouped = ws.grouped;
    size_to(grouped, edges.size());
    for (std::uint32_t e = 0; e < edges.size(); ++e) grouped[start[pairs[e].first]++] = e;
    // A stamp per second root marks the group that last saw it.
    auto& first = ws.first;
    first.assign(edges.size(), false);
    auto& seen_by = ws.seen_by;
    refill(seen_by, n, std::uint32_t(UINT32_MAX));
    for (const std::uint32_t e : grouped) {
        auto& stamp = seen_by[pairs[e].second];
        if (stamp != pairs[e].first) stamp = pairs[e].first, first[e] = true;
    }
    std::size_t kept = 0;
    for (std::size_t e = 0; e < edges.size(); ++e)
        if (first[e]) pairs[kept++] = pairs[e];
    pairs.resize(kept);
    std::swap(ws.edges, ws.pairs);
}

template <class Sum>
Result<std::string> trace_colour(const Image& img) {
    const std::uint32_t w = img.width, h = img.height;
    const std::size_t n = std::size_t(w) * h;
    constexpr std::uint32_t kTransparent = UINT32_MAX;

    // Transparency is a colour of its own, one that no visible pixel has at
    // the clustering precision.
    typename image::Kept<Workspace<Sum>>::Lease lease(kept_workspace<Sum>);
    Workspace<Sum>& ws = *lease;
    auto& code = ws.code;
    size_to(code, n);
    std::vector<bool> used(1u << 18, false);
    bool transparent = false;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t* p = &img.rgba[i * 4];
        if (p[3] < kOpaque) {
            code[i] = kTransparent;
            transparent = true;
        } else {
            code[i] = quantised(p);
            used[code[i]] = true;
        }
    }
    if (transparent && std::find(used.begin(), used.end(), false) == used.end())
        return fail("unable to find unused color in image to use as key");

    // Connected patches of one quantised colour.
    Clusters<Sum> clusters(ws, n);
    for (std::size_t i = 0; i < n; ++i) {
        const bool visible = code[i] != kTransparent;
        Tally<Sum>& t = clusters.tally[i];
        t.count = visible;
        for (int c = 0; c < 3; ++c) t.sum[c] = visible ? img.rgba[i * 4 + c] : 0;
    }
    // The smaller root always wins, so each patch's root is its first pixel
    // whatever order the joins come in. Each pixel joins the patches to its
    // left and above; `run` is the root of the pixel to the left while it has
    // the same colour.
    for (std::uint32_t y = 0, i = 0; y < h; ++y) {
        std::uint32_t run = i;
        for (std::uint32_t x = 0; x < w; ++x, ++i) {
            const std::uint32_t c = code[i];
            if (c == kTransparent) continue;
            if (x > 0 && code[i - 1] == c) clusters.join(run, i);
            else run = i;
            if (y > 0 && code[i - w] == c) {
                const std::uint32_t up = clusters.find(i - w);
                if (up != run) {
                    clusters.join(std::min(up, run), std::max(up, run));
                    run = std::min(up, run);
                }
            }
        }
    }
    // Parents only point to earlier pixels here, so one pass in pixel order
    // points every pixel straight at its root.
    for (std::uint32_t i = 0; i < n; ++i) clusters.parent[i] = clusters.parent[clusters.parent[i]];
    // Visible neighbours of different colours, in pixel order (the one to the
    // right, then the one below): counted per row, then written in place.
    auto row_edges = [&](std::uint32_t y, auto&& emit) {
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint32_t i = y * w + x;
            if (code[i] == kTransparent) continue;
            if (x + 1 < w && code[i + 1] != kTransparent && code[i + 1] != code[i]) emit(i, i + 1);
            if (y + 1 < h && code[i + w] != kTransparent && code[i + w] != code[i]) emit(i, i + w);
        }
    };
    std::vector<std::size_t> row_start(std::size_t(h) + 1, 0);
    parallel::for_ranges(h, kRowsPerThread, [&](std::size_t y0, std::size_t y1) {
        for (std::size_t y = y0; y < y1; ++y) {
            std::size_t count = 0;
            row_edges(std::uint32_t(y), [&](std::uint32_t, std::uint32_t) { ++count; });
            row_start[y + 1] = count;
        }
    });
    for (std::size_t y = 0; y < h; ++y) row_start[y + 1] += row_start[y];
    auto& edges = ws.edges;
    size_to(edges, row_start[h]);
    parallel::for_ranges(h, kRowsPerThread, [&](std::size_t y0, std::size_t y1) {
        for (std::size_t y = y0; y < y1; ++y) {
            std::size_t k = row_start[y];
            row_edges(std::uint32_t(y), [&](std::uint32_t i, std::uint32_t j) { edges[k++] = {i, j}; });
        }
    });

    // Neighbouring patches of near colours become one layer, nearest first.
    unique_pairs(ws, clusters, n);
    // Edges by their colour difference, in their own order within one
    // difference; those of kLayerDifference and more never join.
    // Each root's mean colour is worked out once here, and again only when
    // the root takes in another patch.
    auto& mean = ws.mean;
    size_to(mean, n);  // read only for the roots written here
    parallel::for_ranges(n, kPixelsPerThread, [&](std::size_t b, std::size_t e) {
        for (std::size_t i = b; i < e; ++i)
            if (clusters.parent[i] == i && clusters.count(std::uint32_t(i)) > 0) mean[i] = clusters.colour(std::uint32_t(i));
    });
    clusters.colours = &mean;
    // Each run of edges sorts into buckets of its own; a difference's edges
    // are its buckets taken run by run.
    auto& by_difference = ws.by_difference;
    parallel::for_ranges(kEdgeRuns, 1, [&](std::size_t r0, std::size_t r1) {
        for (std::size_t r = r0; r < r1; ++r) {
            for (auto& bucket : by_difference[r]) bucket.clear();
            const std::size_t e1 = edges.size() * (r + 1) / kEdgeRuns;
            for (std::size_t e = edges.size() * r / kEdgeRuns; e < e1; ++e) {
                const int diff = clusters.difference(edges[e].first, edges[e].second);
                if (diff < kLayerDifference) by_difference[r][std::size_t(diff)].push_back(std::uint32_t(e));
            }
        }
    });
    for (std::size_t diff = 0; diff < kLayerDifference; ++diff)
        for (const auto& run : by_difference) {
            const auto& bucket = run[diff];
            for (std::size_t k = 0; k < bucket.size(); ++k) {
                // The parents a few edges on are fetched while this one is joined.
                if (k + kPrefetchEdges < bucket.size()) {
                    const auto& ahead = edges[bucket[k + kPrefetchEdges]];
                    __builtin_prefetch(&clusters.parent[ahead.first]);
                    __builtin_prefetch(&clusters.parent[ahead.second]);
                }
                const std::uint32_t e = bucket[k];
                const std::uint32_t a = clusters.find(edges[e].first), b = clusters.find(edges[e].second);
                if (a == b || clusters.difference(a, b) >= kLayerDifference) continue;
                if (clusters.count(a) >= clusters.count(b)) clusters.join(a, b);
                else clusters.join(b, a);
            }
        }

    // Speckles join the neighbour closest in colour; the smallest go first.
    // Only speckles keep a list of neighbours: a patch that starts out
    // larger is never looked at below.
    std::vector<std::uint32_t> small;
    auto& small_index = ws.small_index;
    refill(small_index, n, std::uint32_t(UINT32_MAX));
    for (std::uint32_t i = 0; i < n; ++i)
        if (clusters.parent[i] == i && clusters.count(i) > 0 && clusters.count(i) < kSpeckle) {
            small_index[i] = std::uint32_t(small.size());
            small.push_back(i);
        }
    // Each speckle's neighbours, in edge order: a run of `listed` (counted,
    // then written), followed by the lists of the speckles it took in.
    // The roots at either end of each edge are found once, on every core.
    auto& roots = ws.pairs;
    size_to(roots, edges.size());
    parallel::for_ranges(edges.size(), kEdgesPerThread, [&](std::size_t e0, std::size_t e1) {
        for (std::size_t e = e0; e < e1; ++e) roots[e] = {clusters.root(edges[e].first), clusters.root(edges[e].second)};
    });
    std::vector<std::size_t> list_begin(small.size() + 1, 0);
    auto each_neighbour = [&](auto&& put) {
        for (auto [a, b] : roots) {
            if (a == b) continue;
            if (clusters.count(a) < kSpeckle) put(small_index[a], b);
            if (clusters.count(b) < kSpeckle) put(small_index[b], a);
        }
    };
    each_neighbour([&](std::uint32_t k, std::uint32_t) { ++list_begin[k + 1]; });
    for (std::size_t k = 0; k < small.size(); ++k) list_begin[k + 1] += list_begin[k];
    std::vector<std::uint32_t> listed(list_begin.back());
    std::vector<std::size_t> list_end(list_begin.begin(), list_begin.end() - 1);
    each_neighbour([&](std::uint32_t k, std::uint32_t nb) { listed[list_end[k]++] = nb; });
    std::vector<std::vector<std::uint32_t>> taken_in(small.size());
    std::sort(small.begin(), small.end(), [&](auto a, auto b) { return clusters.count(a) < clusters.count(b); });
    for (const std::uint32_t s : small) {
        if (clusters.find(s) != s || clusters.count(s) >= kSpeckle) continue;
        std::uint32_t best = s;
        int best_diff = INT_MAX;
        const std::uint32_t own = small_index[s];
        auto consider = [&](std::uint32_t nb) {
            const std::uint32_t r = clusters.find(nb);
            if (r == s) return;
            const int d = clusters.difference(s, r);
            if (d < best_diff) best_diff = d, best = r;
        };
        for (std::size_t k = list_begin[own]; k < list_end[own]; ++k) consider(listed[k]);
        for (const std::uint32_t nb : taken_in[own]) consider(nb);
        if (best == s) continue;
        if (small_index[best] != UINT32_MAX) {
            auto& target = taken_in[small_index[best]];
            target.insert(target.end(), listed.begin() + std::ptrdiff_t(list_begin[own]),
                          listed.begin() + std::ptrdiff_t(list_end[own]));
            target.insert(target.end(), taken_in[own].begin(), taken_in[own].end());
        }
        list_end[own] = list_begin[own];
        taken_in[own] = {};
        clusters.join(best, s);
    }

    // Pixels grouped by layer in pixel order (each layer's run of
    // layer_pixels), with each layer's bounds.
    struct Layer {
        std::uint32_t root;
        std::uint32_t x0 = UINT32_MAX, y0 = UINT32_MAX, x1 = 0, y1 = 0;
        std::size_t begin = 0, size = 0;
    };
    auto& layer_of = ws.layer_of;
    refill(layer_of, n, std::uint32_t(UINT32_MAX));
    auto& pixel_layer = ws.pixel_layer;
    size_to(pixel_layer, n);
    // Each visible pixel's root, found on every core, then its layer's index.
    parallel::for_ranges(n, kPixelsPerThread, [&](std::size_t b, std::size_t e) {
        for (std::size_t i = b; i < e; ++i)
            pixel_layer[i] = code[i] == kTransparent ? UINT32_MAX : clusters.root(std::uint32_t(i));
    });
    std::vector<Layer> layers;
    for (std::uint32_t y = 0, i = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x, ++i) {
            const std::uint32_t r = pixel_layer[i];
            if (r == UINT32_MAX) continue;
            if (clusters.count(r) < kSpeckle) {
                pixel_layer[i] = UINT32_MAX;
                continue;
            }
            if (layer_of[r] == UINT32_MAX) {
                layer_of[r] = std::uint32_t(layers.size());
                layers.emplace_back().root = r;
            }
            Layer& l = layers[layer_of[r]];
            l.x0 = std::min(l.x0, x), l.y0 = std::min(l.y0, y), l.x1 = std::max(l.x1, x), l.y1 = std::max(l.y1, y);
            ++l.size;
            pixel_layer[i] = layer_of[r];
        }
    std::size_t placed = 0;
    for (Layer& l : layers) l.begin = placed, placed += l.size;
    auto& layer_pixels = ws.layer_pixels;
    size_to(layer_pixels, placed);
    {
        std::vector<std::size_t> fill(layers.size());
        for (std::size_t k = 0; k < layers.size(); ++k) fill[k] = layers[k].begin;
        for (std::uint32_t i = 0; i < n; ++i)
            if (pixel_layer[i] != UINT32_MAX) layer_pixels[fill[pixel_layer[i]]++] = i;
    }

    // Each layer is drawn whole, holes filled by the layers stacked on it:
    // enclosing outlines are larger, so drawing by falling area stacks them right.
    // Layers are traced on every core, each core taking the largest untraced layer;
    // their shapes are then collected in layer order.
    std::vector<State> states(layers.size());
    std::vector<std::string> errors(layers.size());
    // The largest layers go first, so no large one is left to the end.
    std::vector<std::uint32_t> by_size(layers.size());
    std::iota(by_size.begin(), by_size.end(), 0u);
    std::stable_sort(by_size.begin(), by_size.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return layers[a].size > layers[b].size; });
    // Indices are taken in order, so each core takes the largest layer left.
    parallel::run_indexed(layers.size(), [&](std::size_t taken) {
        const std::size_t k = by_size[taken];
        const Layer& l = layers[k];
        Bitmap bitmap(int(l.x1 - l.x0 + 1), int(l.y1 - l.y0 + 1));
        for (std::size_t j = l.begin; j < l.begin + l.size; ++j) {
            const std::uint32_t i = layer_pixels[j];
            bitmap.set(int(i % w - l.x0), int(i / w - l.y0));
        }
        auto state = run_potrace(bitmap);
        if (state) states[k] = std::move(*state);
        else errors[k] = state.error();
    });
    std::vector<Shape> shapes;
    for (std::size_t k = 0; k < layers.size(); ++k) {
        if (!states[k]) return fail(errors[k]);
        collect_shapes(*states[k], layers[k].x0, layers[k].y0, clusters.colour(layers[k].root), false, shapes);
    }
    std::stable_sort(shapes.begin(), shapes.end(), [](const Shape& a, const Shape& b) { return a.area > b.area; });
    return svg_document(w, h, shapes);
}

}  // namespace

Result<std::string> trace_to_svg(const Image& img, bool colour) {
    if (img.width == 0 || img.height == 0) return fail("the image has no pixels");
    if (!colour) return trace_black_and_white(img);
    const std::size_t n = std::size_t(img.width) * img.height;
    return n <= kNarrowSums ? trace_colour<std::uint32_t>(img) : trace_colour<std::uint64_t>(img);
}

}  // namespace project::thelib::trace
