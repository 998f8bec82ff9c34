/*
 * Finds the smallest lossless PNG form for a decoded image and re-encodes its pixels into it.
 * reduce first narrows a 16-bit canvas whose samples all repeat their high byte; any other 16-bit
 * canvas goes to reduce16, which can only drop the alpha or colour channels. For an 8-bit canvas,
 * analyse8 makes one pass that records greyness, the alpha pattern, a possible colour key and up
 * to 257 distinct colours. reduce then costs each allowed form in bits per pixel and packs rows
 * with RowPacker into the zeroed buffer that start sizes. The PLTE, tRNS, bKGD, sBIT and hIST data
 * are rebuilt to match the chosen form.
 */
#include "thelib/image/png_opt/reduce.h"

#include <algorithm>
#include <array>
#include <optional>

#include "thelib/image/png_opt/read.h"

namespace project::thelib::png_opt {

namespace {

// A small open-addressing set of RGBA colours that gives up past 256 + 1 entries.
class ColorTable {
public:
    // Every slot starts as kEmpty, the marker that stops the probing in add and find.
    ColorTable() { slots_.fill(kEmpty); }
    // The colour's index in order of first appearance, or -1 once the table is full.
    int add(std::uint32_t c) {
        // Linear probing from the hashed slot; kSize is a power of two, so the mask wraps the
        // index. At most 257 colours go into 1024 slots, so an empty slot is always reached.
        std::size_t i = hash(c);
        for (;;) {
            if (slots_[i] == kEmpty) {
                // Refuses a new colour only once 257 are held, so the 257th still goes in and
                // makes full() true: more than 256 colours cannot make a palette.
                if (colors_.size() > 256) return -1;
                slots_[i] = c;
                index_[i] = static_cast<std::uint16_t>(colors_.size());
                colors_.push_back(c);
                return index_[i];
            }
            if (slots_[i] == c) return index_[i];
            i = (i + 1) & (kSize - 1);
        }
    }
    // Follows the same probe sequence as add, so reaching an empty slot means the colour was never
    // added.
    std::optional<unsigned> find(std::uint32_t c) const {
        for (std::size_t i = hash(c);; i = (i + 1) & (kSize - 1)) {
            if (slots_[i] == kEmpty) return std::nullopt;
            if (slots_[i] == c) return index_[i];
        }
    }
    bool full() const { return colors_.size() > 256; }
    const std::vector<std::uint32_t>& colors() const { return colors_; }

private:
    static constexpr std::size_t kSize = 1024;
    // Wider than any colour, so no colour reads as an empty slot.
    static constexpr std::uint64_t kEmpty = ~std::uint64_t{0};
    // Multiplicative hash: the top 10 bits of the 32-bit product give an index from 0 to 1023,
    // matching kSize.
    static std::size_t hash(std::uint32_t c) { return (c * 2654435761u) >> 22; }
    std::array<std::uint64_t, kSize> slots_;
    // index_[i] is the position in colors_ of the colour held in slots_[i].
    std::array<std::uint16_t, kSize> index_{};
    std::vector<std::uint32_t> colors_;
};

// Red is highest, so c >> 8 is the 24-bit rgb and c & 0xff is the alpha.
std::uint32_t pack(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    return std::uint32_t{r} << 24 | std::uint32_t{g} << 16 | std::uint32_t{b} << 8 | a;
}

// The fewest bits that hold an 8-bit grey value exactly once widened back.
unsigned grey_bits(unsigned v) {
    // 0 and 255 fit 1 bit, multiples of 85 fit 2 bits and multiples of 17 fit 4 bits; e.g. 136 = 8
    // × 17 needs 4 bits and 100 needs 8.
    if (v % 255 == 0) return 1;
    if (v % 85 == 0) return 2;
    if (v % 17 == 0) return 4;
    return 8;
}

// Index depth for a palette of n entries: e.g. 3 colours take 2 bits and 17 take 8.
unsigned bits_for_count(std::size_t n) { return n <= 2 ? 1 : n <= 4 ? 2 : n <= 16 ? 4 : 8; }

// Appends v as two big-endian bytes, the form of the tRNS and bKGD samples.
void put16(std::string& s, unsigned v) {
    s += static_cast<char>(v >> 8);
    s += static_cast<char>(v);
}

// grey, opaque and binary start true and are cleared by any pixel that disproves them; binary
// means every alpha is 0 or 255.
struct Analysis {
    bool grey = true, opaque = true, binary = true;
    bool key_usable = false;  // transparency can be one colour key
    std::uint32_t key = 0;    // r, g, b of the transparent pixels (8-bit canvas)
    unsigned grey_depth = 1;
    ColorTable table;
};

// One pass over 8-bit pixels.
Analysis analyse8(const std::vector<std::uint8_t>& px, const PngImage& img) {
    Analysis an;
    // key_clash marks transparent pixels that differ in rgb, which no single colour key can
    // express.
    bool have_key = false, key_clash = false;
    std::uint32_t last = 0;
    bool first = true;
    for (std::size_t i = 0; i < px.size(); i += 4) {
        const std::uint8_t r = px[i], g = px[i + 1], b = px[i + 2], a = px[i + 3];
        const std::uint32_t c = pack(r, g, b, a);
        // Skipping a pixel equal to the one before leaves every result unchanged, since each check
        // below gives the same answer for the same colour.
        if (!first && c == last) continue;
        first = false;
        last = c;
        // grey_depth is raised only while below 8, because 8 is the most grey_bits returns.
        if (r != g || g != b) an.grey = false;
        else if (an.grey_depth < 8) an.grey_depth = std::max(an.grey_depth, grey_bits(r));
        // Only fully transparent pixels feed the key; any partial alpha clears binary and so rules
        // out a key.
        if (a != 255) {
            an.opaque = false;
            if (a != 0) an.binary = false;
            else if (!have_key) have_key = true, an.key = c >> 8;
            else if ((c >> 8) != an.key) key_clash = true;
        }
        // A full table stops growing, so later colours are neither counted nor indexed.
        if (!an.table.full()) an.table.add(c);
    }
    // The background must be expressible in the chosen form too, so it counts toward greyness,
    // grey depth and the palette as an opaque colour.
    if (img.has_background) {
        const auto& bg = img.background;
        if (bg.r != bg.g || bg.g != bg.b) an.grey = false;
        else an.grey_depth = std::max(an.grey_depth, grey_bits(bg.r));
        if (!an.table.full()) an.table.add(pack(static_cast<std::uint8_t>(bg.r), static_cast<std::uint8_t>(bg.g), static_cast<std::uint8_t>(bg.b), 255));
    }
    if (!an.opaque && an.binary && have_key && !key_clash) {
        // The key colour must not also appear opaque.
        an.key_usable = !an.table.full() ? !an.table.find((an.key << 8) | 255).has_value() : true;
        // A full table may lack the key's opaque colour even when pixels use it, so the pixels are
        // scanned again instead.
        if (an.table.full()) {
            for (std::size_t i = 0; i < px.size() && an.key_usable; i += 4)
                if (px[i + 3] == 255 && (pack(px[i], px[i + 1], px[i + 2], 0) >> 8) == an.key) an.key_usable = false;
        }
    }
    return an;
}

// Palette entries: non-opaque ones first so tRNS stays short; an input
// palette keeps its order, other images the order of first appearance.
std::vector<std::uint32_t> palette_order(const PngImage& img, const Analysis& an) {
    std::vector<std::uint32_t> order;
    // For a palette input, entries the pixels do not use are dropped, and so are repeats of an
    // entry already taken.
    if (img.header.color_type == kPalette) {
        ColorTable seen;
        for (const Rgba& e : img.palette) {
            const std::uint32_t c = pack(static_cast<std::uint8_t>(e.r), static_cast<std::uint8_t>(e.g), static_cast<std::uint8_t>(e.b), static_cast<std::uint8_t>(e.a));
            if (an.table.find(c) && !seen.find(c)) {
                seen.add(c);
                order.push_back(c);
            }
        }
        for (std::uint32_t c : an.table.colors())
            if (!seen.find(c)) order.push_back(c);  // the background colour, added opaque
    } else {
        order = an.table.colors();
    }
    // Stable, so each group keeps its order: [opaque A, translucent B, opaque C] becomes [B, A,
    // C], and tRNS then needs only B's alpha.
    std::stable_partition(order.begin(), order.end(), [](std::uint32_t c) { return (c & 0xff) != 255; });
    return order;
}

// Writes samples at a fixed depth into an Encoded's rows. Samples below 8 bits are ORed in from
// the left, so the rows must start zeroed, as start leaves them, and begin_row must come before
// the first put of each row.
class RowPacker {
public:
    RowPacker(Encoded& out, unsigned depth) : out_(out), depth_(depth) {}
    void begin_row(std::uint32_t y) {
        at_ = out_.rows.data() + std::size_t{y} * out_.stride;
        bit_ = 0;
    }
    void put(unsigned v) {
        if (depth_ == 8) {
            *at_++ = static_cast<std::uint8_t>(v);
            return;
        }
        if (depth_ == 16) {
            *at_++ = static_cast<std::uint8_t>(v >> 8);
            *at_++ = static_cast<std::uint8_t>(v);
            return;
        }
        *at_ |= static_cast<std::uint8_t>(v << (8 - depth_ - bit_));
        bit_ += depth_;
        if (bit_ == 8) bit_ = 0, ++at_;
    }

private:
    Encoded& out_;
    unsigned depth_;
    std::uint8_t* at_ = nullptr;
    unsigned bit_ = 0;
};

// The header is the input's with interlacing cleared, because the rows are written in plain
// top-to-bottom order.
void start(Encoded& out, const PngImage& img, std::uint8_t color_type, std::uint8_t depth) {
    out.header = img.header;
    out.header.interlace = 0;
    out.header.color_type = color_type;
    out.header.bit_depth = depth;
    out.stride = row_bytes(img.header.width, color_type, depth);
    // Grey at 1, 2 or 4 bits gives 0 bytes here and is raised to 1; RGBA at 16 bits gives 8.
    out.filter_unit = std::max<std::size_t>(1, channels_of(color_type) * depth / 8);
    out.rows.assign(out.stride * img.header.height, 0);
}

// sBIT for the output form: never above the output's sample depth.
std::string significant_bits(const PngImage& img, std::uint8_t color_type, unsigned sample_depth) {
    const auto& s = img.significant_bits;
    if (s.empty()) return {};
    // Each sBIT value is a single byte, capped at the output's sample depth.
    const auto clamp = [&](unsigned v) { return static_cast<char>(std::min(v, sample_depth)); };
    // A grey output takes the largest of the three colour values, so no channel's precision is
    // understated.
    const unsigned grey = std::max({s[0], s[1], s[2]});
    // A zero alpha entry counts as full significance at the output depth.
    const unsigned alpha = s[3] ? s[3] : sample_depth;
    switch (color_type) {
    case kGrey: return {clamp(grey)};
    case kGreyAlpha: return {clamp(grey), clamp(alpha)};
    case kRgb:
    case kPalette: return {clamp(s[0]), clamp(s[1]), clamp(s[2])};
    default: return {clamp(s[0]), clamp(s[1]), clamp(s[2]), clamp(alpha)};
    }
}

// Samples of one 16-bit image that all repeat their high byte in their low byte.
bool reducible_to_8(const PngImage& img) {
    // Exact only when every sample is some byte × 257, e.g. 0x7f7f, whose high byte alone widens
    // back to it.
    for (std::uint16_t v : img.canvas.px16)
        if ((v >> 8) != (v & 0xff)) return false;
    const auto& bg = img.background;
    return !img.has_background || ((bg.r >> 8) == (bg.r & 0xff) && (bg.g >> 8) == (bg.g & 0xff) && (bg.b >> 8) == (bg.b & 0xff));
}

void narrow_to_8(PngImage& img) {
    auto& c = img.canvas;
    c.px8.resize(c.px16.size());
    for (std::size_t i = 0; i < c.px16.size(); ++i) c.px8[i] = static_cast<std::uint8_t>(c.px16[i] >> 8);
    // Frees the 16-bit samples and clears wide, so the 8-bit samples now hold the pixels; the
    // background is made opaque to match analyse8's palette entry.
    c.px16 = {};
    c.wide = false;
    img.background = {static_cast<std::uint16_t>(img.background.r >> 8), static_cast<std::uint16_t>(img.background.g >> 8),
                      static_cast<std::uint16_t>(img.background.b >> 8), 255};
    for (auto& s : img.significant_bits) s = std::min<std::uint8_t>(s, 8);
}

// 16-bit images that must stay 16-bit: only the colour type can shrink.
Encoded reduce16(PngImage& img) {
    const auto& px = img.canvas.px16;
    // The same tests as analyse8, run over every pixel with no colour table.
    bool grey = true, opaque = true, binary = true, have_key = false, key_clash = false;
    std::array<std::uint16_t, 3> key{};
    for (std::size_t i = 0; i < px.size(); i += 4) {
        if (px[i] != px[i + 1] || px[i + 1] != px[i + 2]) grey = false;
        if (px[i + 3] != 0xffff) {
            opaque = false;
            if (px[i + 3] != 0) binary = false;
            else if (!have_key) have_key = true, key = {px[i], px[i + 1], px[i + 2]};
            else if (key != std::array<std::uint16_t, 3>{px[i], px[i + 1], px[i + 2]}) key_clash = true;
        }
    }
    bool key_usable = !opaque && binary && have_key && !key_clash;
    // A key that some opaque pixel also has would make that pixel transparent, so it cannot be
    // used.
    for (std::size_t i = 0; key_usable && i < px.size(); i += 4)
        if (px[i + 3] == 0xffff && key == std::array<std::uint16_t, 3>{px[i], px[i + 1], px[i + 2]}) key_usable = false;
    const auto& bg = img.background;
    if (img.has_background && (bg.r != bg.g || bg.g != bg.b)) grey = false;
    const bool in_grey = img.header.color_type == kGrey || img.header.color_type == kGreyAlpha;
    // A colour profile on a colour input keeps the output in colour.
    if (img.color_profile && !in_grey) grey = false;
    const bool no_alpha = opaque || key_usable;
    const std::uint8_t type = grey ? (no_alpha ? kGrey : kGreyAlpha) : (no_alpha ? kRgb : kRgba);

    Encoded out;
    start(out, img, type, 16);
    RowPacker put(out, 16);
    const unsigned ch = channels_of(type);
    for (std::uint32_t y = 0; y < img.header.height; ++y) {
        put.begin_row(y);
        // The canvas holds four samples per pixel, RGBA, whatever the output form.
        const std::size_t base = std::size_t{y} * img.header.width * 4;
        for (std::uint32_t x = 0; x < img.header.width; ++x) {
            const std::uint16_t* p = &px[base + std::size_t{x} * 4];
            // One or two channels are written only for grey output, where r, g and b are equal, so
            // the first sample stands for all three.
            if (ch <= 2) put.put(p[0]);
            else put.put(p[0]), put.put(p[1]), put.put(p[2]);
            if (ch == 2 || ch == 4) put.put(p[3]);
        }
    }
    // no_alpha with !opaque means the key stands in for the alpha channel that was dropped.
    if (key_usable && no_alpha && !opaque) {
        if (grey) put16(out.trns, key[0]);
        else put16(out.trns, key[0]), put16(out.trns, key[1]), put16(out.trns, key[2]);
    }
    if (img.has_background) {
        if (grey) put16(out.bkgd, bg.r);
        else put16(out.bkgd, bg.r), put16(out.bkgd, bg.g), put16(out.bkgd, bg.b);
    }
    out.sbit = significant_bits(img, type, 16);
    // The input's suggested palette is kept only for colour outputs.
    if (!grey) out.plte = img.suggested_palette;
    return out;
}

}  // namespace

// Narrowing changes img in place, so its background and significant bits are 8-bit from here on.
Encoded reduce(PngImage& img, bool palette) {
    if (img.canvas.wide) {
        if (!reducible_to_8(img)) return reduce16(img);
        narrow_to_8(img);
    }
    const auto& px = img.canvas.px8;
    Analysis an = analyse8(px, img);
    const bool in_grey = img.header.color_type == kGrey || img.header.color_type == kGreyAlpha;
    // A colour profile is either for grey or for colour images.
    const bool allow_grey = an.grey && (!img.color_profile || in_grey);
    const bool allow_color = !img.color_profile || !in_grey;
    // Without an alpha channel, transparency survives only as a single colour key.
    const bool no_alpha = an.opaque || an.key_usable;

    enum class Form { grey, palette, grey_alpha, rgb, rgba };
    struct Option {
        Form form;
        unsigned bits;
    };
    std::vector<Option> options;
    // Each option's cost is in bits per pixel: grey at its grey depth, a palette at its index
    // depth, then 16, 24 and 32 for the full forms.
    if (allow_grey && no_alpha) options.push_back({Form::grey, an.grey_depth});
    if (palette && allow_color && !an.table.full()) options.push_back({Form::palette, bits_for_count(an.table.colors().size())});
    if (allow_grey) options.push_back({Form::grey_alpha, 16});
    if (allow_color && no_alpha) options.push_back({Form::rgb, 24});
    // Every image fits one of the two full forms.
    options.push_back({allow_color ? Form::rgba : Form::grey_alpha, allow_color ? 32u : 16u});
    // min_element keeps the first of equal costs, so the push order breaks ties: e.g. 8-bit grey
    // beats an 8-bit palette.
    const Option best = *std::min_element(options.begin(), options.end(),
                                          [](const Option& a, const Option& b) { return a.bits < b.bits; });

    Encoded out;
    const std::uint32_t w = img.header.width, h = img.header.height;
    const auto& bg = img.background;
    switch (best.form) {
    case Form::grey: {
        // Divides 8-bit values down to d bits, e.g. 170 / 85 = 2 at depth 2; grey_depth ensured
        // every value divides exactly.
        const unsigned d = best.bits, scale = d == 1 ? 255 : d == 2 ? 85 : d == 4 ? 17 : 1;
        start(out, img, kGrey, static_cast<std::uint8_t>(d));
        RowPacker put(out, d);
        for (std::uint32_t y = 0; y < h; ++y) {
            put.begin_row(y);
            const std::uint8_t* p = &px[std::size_t{y} * w * 4];
            for (std::uint32_t x = 0; x < w; ++x) put.put(p[x * 4] / scale);
        }
        // Grey output with alpha present means the key is in use, and its red byte is the grey
        // value.
        if (!an.opaque) put16(out.trns, (an.key >> 16) / scale);
        if (img.has_background) put16(out.bkgd, bg.r / scale);
        out.sbit = significant_bits(img, kGrey, d);
        break;
    }
    case Form::palette: {
        const auto order = palette_order(img, an);
        ColorTable index;
        // add numbers colours by insertion, so each colour's index is its position in order.
        for (std::uint32_t c : order) index.add(c);
        start(out, img, kPalette, static_cast<std::uint8_t>(best.bits));
        RowPacker put(out, best.bits);
        // Consecutive pixels of one colour reuse the last index without a lookup.
        std::uint32_t last = 0;
        unsigned last_index = 0;
        bool have_last = false;
        for (std::uint32_t y = 0; y < h; ++y) {
            put.begin_row(y);
            const std::uint8_t* p = &px[std::size_t{y} * w * 4];
            for (std::uint32_t x = 0; x < w; ++x, p += 4) {
                const std::uint32_t c = pack(p[0], p[1], p[2], p[3]);
                // find always succeeds here: the palette form requires a table that is not full,
                // so every pixel colour is in it.
                if (!have_last || c != last) last = c, last_index = *index.find(c), have_last = true;
                put.put(last_index);
            }
        }
        for (std::uint32_t c : order) {
            out.plte += static_cast<char>(c >> 24);
            out.plte += static_cast<char>(c >> 16);
            out.plte += static_cast<char>(c >> 8);
            // Only the leading non-opaque entries get a tRNS alpha, because palette_order put them
            // first.
            if ((c & 0xff) != 255) out.trns += static_cast<char>(c & 0xff);
        }
        // The background was added to the table as opaque, so that colour has an index.
        if (img.has_background)
            out.bkgd += static_cast<char>(*index.find(pack(static_cast<std::uint8_t>(bg.r), static_cast<std::uint8_t>(bg.g), static_cast<std::uint8_t>(bg.b), 255)));
        if (!img.histogram.empty()) {
            // Counts for input entries that map to the same colour are summed, then each is capped
            // at 16 bits.
            std::vector<std::uint32_t> counts(order.size(), 0);
            for (std::size_t i = 0; i < img.palette.size(); ++i) {
                const Rgba& e = img.palette[i];
                if (auto j = index.find(pack(static_cast<std::uint8_t>(e.r), static_cast<std::uint8_t>(e.g), static_cast<std::uint8_t>(e.b), static_cast<std::uint8_t>(e.a))))
                    counts[*j] += img.histogram[i];
            }
            for (std::uint32_t n : counts) put16(out.hist, std::min<std::uint32_t>(n, 0xffff));
        }
        out.sbit = significant_bits(img, kPalette, 8);
        break;
    }
    case Form::grey_alpha:
    case Form::rgb:
    case Form::rgba: {
        const std::uint8_t type = best.form == Form::grey_alpha ? kGreyAlpha : best.form == Form::rgb ? kRgb : kRgba;
        start(out, img, type, 8);
        const unsigned ch = channels_of(type);
        for (std::uint32_t y = 0; y < h; ++y) {
            std::uint8_t* o = out.rows.data() + std::size_t{y} * out.stride;
            const std::uint8_t* p = &px[std::size_t{y} * w * 4];
            for (std::uint32_t x = 0; x < w; ++x, p += 4) {
                // Grey with alpha takes red as the grey value and the alpha sample.
                if (ch == 2) *o++ = p[0], *o++ = p[3];
                else if (ch == 3) *o++ = p[0], *o++ = p[1], *o++ = p[2];
                else std::copy(p, p + 4, o), o += 4;
            }
        }
        // An RGB output with alpha present always uses the key, written as three 16-bit samples.
        if (type == kRgb && !an.opaque) put16(out.trns, an.key >> 16), put16(out.trns, (an.key >> 8) & 0xff), put16(out.trns, an.key & 0xff);
        if (img.has_background) {
            if (type == kGreyAlpha) put16(out.bkgd, bg.r);
            else put16(out.bkgd, bg.r), put16(out.bkgd, bg.g), put16(out.bkgd, bg.b);
        }
        out.sbit = significant_bits(img, type, 8);
        if (type != kGreyAlpha) out.plte = img.suggested_palette;
        break;
    }
    }
    return out;
}

}  // namespace project::thelib::png_opt
