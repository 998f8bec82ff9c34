/*
 * Decodes a Deflate64 stream incrementally. Compressed bytes are pulled on demand from the Source
 * callback into a bit buffer, read least significant bit first. Deflate64::read drives a small
 * state machine over block headers, stored blocks and Huffman blocks. Huffman tables are canonical
 * codes, stored as counts per length plus symbols in code order, and are decoded one bit at a
 * time. Every output byte also goes into a 64 KiB ring window that back-references copy from, and
 * a pending match is kept in copy_len/copy_dist so a read that fills its buffer mid-match resumes
 * it on the next call.
 */
#include "thelib/archive/zip/deflate64.h"

#include <array>
#include <vector>

namespace project::thelib::zip {

namespace {

// Longest code length; build() and decode() index count[] by lengths 1 to 15.
constexpr int kMaxBits = 15;
// A power of two, so window positions wrap with the mask kWindow - 1.
constexpr std::uint32_t kWindow = 1u << 16;

// Bases for length symbols 257 to 285; the last entry pairs with 16 extra bits in kLengthExtra, so
// symbol 285 spans 3 to 65538 rather than one fixed length.
constexpr std::uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                           31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 3};
constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
// Bases for distance symbols 0 to 31; symbol 31 with 14 extra bits reaches 49153 + 16383 = 65536,
// the whole window.
constexpr std::uint32_t kDistBase[32] = {1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
                                         49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
                                         2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr std::uint8_t kDistExtra[32] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,  6,
                                         7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
// Order in which the 3-bit lengths of the code-length code appear in a dynamic block header.
constexpr std::uint8_t kCodeOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// A canonical Huffman code: the number of codes of each length and the symbols in code order.
struct Huffman {
    // count[len] is how many symbols have codes of that length; count[0] counts symbols with no
    // code.
    std::array<std::uint16_t, kMaxBits + 1> count{};
    // Symbols sorted by code length and, within a length, by symbol value, which is the order
    // canonical codes are assigned in.
    std::vector<std::uint16_t> symbol;
};

// False when the lengths over-subscribe the code space.
bool build(Huffman& h, const std::uint8_t* lengths, int n) {
    h.count.fill(0);
    h.symbol.assign(static_cast<std::size_t>(n), 0);
    for (int i = 0; i < n; ++i) ++h.count[lengths[i]];
    // All lengths zero gives an empty code, which is accepted; decode() against it finds no symbol
    // and fails.
    if (h.count[0] == n) return true;
    // left counts code patterns not yet claimed: it doubles with each longer length and loses that
    // length's codes. E.g. lengths {1,1,1} give left = 2 - 3 = -1 at length 1, so they are
    // refused. A code that leaves patterns unclaimed is accepted, and decode() fails on those
    // patterns.
    int left = 1;
    for (int len = 1; len <= kMaxBits; ++len) {
        left <<= 1;
        left -= h.count[len];
        if (left < 0) return false;
    }
    // offs[len] becomes the first index in symbol[] for codes of that length: offs[1] is 0, and
    // each later start adds the previous length's count.
    std::array<std::uint16_t, kMaxBits + 1> offs{};
    for (int len = 1; len < kMaxBits; ++len) offs[len + 1] = offs[len] + h.count[len];
    // Visiting symbols in increasing order keeps equal-length symbols sorted, as canonical codes
    // require.
    for (int i = 0; i < n; ++i)
        if (lengths[i] != 0) h.symbol[offs[lengths[i]]++] = static_cast<std::uint16_t>(i);
    return true;
}

// Where read() stands: between blocks, inside a stored block, inside a Huffman block, or past the
// final block.
enum class Mode { header, stored, huffman, done };

}  // namespace

// Everything read() needs to resume between calls.
struct Deflate64::State {
    Source source;
    // Unconsumed rest of the last chunk returned by source.
    std::string_view in;
    // Bits not yet consumed, next bit lowest; bitcnt says how many of them are valid.
    std::uint64_t bitbuf = 0;
    int bitcnt = 0;
    std::vector<std::uint8_t> window = std::vector<std::uint8_t>(kWindow);
    std::uint32_t wpos = 0;
    // Total bytes output so far; distances reaching before the start of the output are refused
    // against it.
    std::uint64_t produced = 0;
    Mode mode = Mode::header;
    // Set by the final block's header; read() stops when it next returns to Mode::header.
    bool last = false;
    std::uint32_t stored_left = 0;
    // A match still being copied: bytes left to copy and how far back they come from.
    std::uint32_t copy_len = 0, copy_dist = 0;
    Huffman lencode, distcode;

    // Returns the next `need` bits as a number, with the first bit lowest. It refills a byte at a
    // time from in and pulls a new chunk when in runs dry; an empty chunk means the data ended too
    // soon. need 0 returns 0 without reading.
    Result<std::uint32_t> bits(int need) {
        while (bitcnt < need) {
            if (in.empty()) {
                auto more = source();
                if (!more) return fail(more.error());
                if (more->empty()) return fail("Deflate64 data ends early");
                in = *more;
            }
            bitbuf |= static_cast<std::uint64_t>(static_cast<unsigned char>(in.front())) << bitcnt;
            in.remove_prefix(1);
            bitcnt += 8;
        }
        const auto v = static_cast<std::uint32_t>(bitbuf & ((1ull << need) - 1));
        bitbuf >>= need;
        bitcnt -= need;
        return v;
    }

    // Reads the code most significant bit first. After len bits, first is the first code of that
    // length, and a code within count[len] of it maps to symbol[index + code - first]. E.g. with
    // lengths {1,2,2}, bit 0 gives symbol[0]; bit 1 moves to length 2 with first = 2, so codes 2
    // and 3 give symbol[1] and symbol[2].
    Result<int> decode(const Huffman& h) {
        int code = 0, first = 0, index = 0;
        for (int len = 1; len <= kMaxBits; ++len) {
            auto bit = bits(1);
            if (!bit) return fail(bit.error());
            code |= static_cast<int>(*bit);
            const int count = h.count[len];
            if (code - count < first) return h.symbol[index + (code - first)];
            index += count;
            first += count;
            first <<= 1;
            code <<= 1;
        }
        return fail("invalid Deflate64 code");
    }

    // Writes one byte to out and to the ring window; wpos wraps through the mask, so the window
    // holds the last 64 KiB.
    void put(std::uint8_t byte, char* out, std::size_t& n) {
        window[wpos++ & (kWindow - 1)] = byte;
        out[n++] = static_cast<char>(byte);
        ++produced;
    }

    // The fixed code of block type 1: literal/length symbols 0-143 get 8 bits, 144-255 get 9,
    // 256-279 get 7 and 280-287 get 8, and all 32 distance symbols get 5.
    Status fixed_tables() {
        std::uint8_t lengths[288];
        int i = 0;
        for (; i < 144; ++i) lengths[i] = 8;
        for (; i < 256; ++i) lengths[i] = 9;
        for (; i < 280; ++i) lengths[i] = 7;
        for (; i < 288; ++i) lengths[i] = 8;
        build(lencode, lengths, 288);
        for (i = 0; i < 32; ++i) lengths[i] = 5;
        build(distcode, lengths, 32);
        return {};
    }

    // Reads a type-2 block header: the counts of literal/length, distance and code-length codes,
    // then the code-length code, then nlen + ndist lengths run-length coded with it into one array
    // that is split into the two tables.
    Status dynamic_tables() {
        auto hlit = bits(5), hdist = bits(5), hclen = bits(4);
        if (!hlit || !hdist || !hclen) return fail("Deflate64 data ends early");
        const int nlen = static_cast<int>(*hlit) + 257, ndist = static_cast<int>(*hdist) + 1,
                  ncode = static_cast<int>(*hclen) + 4;
        if (nlen > 288) return fail("invalid Deflate64 block header");
        // Room for the largest nlen + ndist, 288 + 32; entries past the lengths read stay zero.
        std::uint8_t lengths[320] = {0};
        for (int i = 0; i < ncode; ++i) {
            auto v = bits(3);
            if (!v) return fail(v.error());
            lengths[kCodeOrder[i]] = static_cast<std::uint8_t>(*v);
        }
        Huffman codes;
        if (!build(codes, lengths, 19)) return fail("invalid Deflate64 code lengths");
        int index = 0;
        while (index < nlen + ndist) {
            auto sym = decode(codes);
            if (!sym) return fail(sym.error());
            if (*sym < 16) {
                lengths[index++] = static_cast<std::uint8_t>(*sym);
                continue;
            }
            std::uint8_t value = 0;
            int repeat = 0;
            // Symbol 16 repeats the previous length 3 to 6 times, 17 writes 3 to 10 zeros and 18
            // writes 11 to 138 zeros; a run may cross from the literal lengths into the distance
            // lengths.
            if (*sym == 16) {
                if (index == 0) return fail("invalid Deflate64 code lengths");
                value = lengths[index - 1];
                auto r = bits(2);
                if (!r) return fail(r.error());
                repeat = 3 + static_cast<int>(*r);
            } else if (*sym == 17) {
                auto r = bits(3);
                if (!r) return fail(r.error());
                repeat = 3 + static_cast<int>(*r);
            } else {
                auto r = bits(7);
                if (!r) return fail(r.error());
                repeat = 11 + static_cast<int>(*r);
            }
            if (index + repeat > nlen + ndist) return fail("invalid Deflate64 code lengths");
            while (repeat-- > 0) lengths[index++] = value;
        }
        // Symbol 256 ends a block, so a code without it could never finish the block.
        if (lengths[256] == 0) return fail("invalid Deflate64 code lengths");
        if (!build(lencode, lengths, nlen) || !build(distcode, lengths + nlen, ndist))
            return fail("invalid Deflate64 code lengths");
        return {};
    }

    // Reads the 3-bit block header: the last-block flag, then a 2-bit type selecting stored, fixed
    // or dynamic.
    Status header() {
        auto last_bit = bits(1);
        if (!last_bit) return fail(last_bit.error());
        last = *last_bit != 0;
        auto type = bits(2);
        if (!type) return fail(type.error());
        switch (*type) {
            case 0: {
                bitbuf = 0;  // the rest of the current byte
                bitcnt = 0;
                // bits() keeps fewer than 8 spare bits after any call, so clearing the buffer
                // drops only a partial byte and LEN starts on a byte boundary. NLEN must be LEN's
                // ones' complement; e.g. LEN 5 needs NLEN 0xfffa.
                auto len = bits(16), nlen = bits(16);
                if (!len || !nlen) return fail("Deflate64 data ends early");
                if (*len != (~*nlen & 0xffff)) return fail("invalid Deflate64 stored block length");
                stored_left = *len;
                mode = Mode::stored;
                return {};
            }
            case 1:
                mode = Mode::huffman;
                return fixed_tables();
            case 2:
                mode = Mode::huffman;
                return dynamic_tables();
            default:
                return fail("invalid Deflate64 block type");
        }
    }
};

// s_ is owned here and freed by the destructor; copying is deleted so it is not freed twice.
Deflate64::Deflate64(Source source) : s_(new State) { s_->source = std::move(source); }
Deflate64::~Deflate64() { delete s_; }

// Fills out until size bytes are produced or the final block has ended. A pending match is drained
// first. Otherwise each loop step handles one header, one stored byte or one Huffman symbol, and a
// length/distance pair only records copy_len/copy_dist, so the copy may span several calls.
Result<std::size_t> Deflate64::read(char* out, std::size_t size) {
    State& s = *s_;
    std::size_t n = 0;
    while (n < size) {
        if (s.copy_len > 0) {
            // Byte by byte: a match may overlap the bytes it produces.
            while (s.copy_len > 0 && n < size) {
                // E.g. at distance 1 after byte x, every step reads the slot put() just wrote,
                // repeating x copy_len times.
                s.put(s.window[(s.wpos - s.copy_dist) & (kWindow - 1)], out, n);
                --s.copy_len;
            }
            continue;
        }
        switch (s.mode) {
            case Mode::done:
                return n;
            case Mode::header:
                // After the final block's end there is no further header to read.
                if (s.last) {
                    s.mode = Mode::done;
                    break;
                }
                if (auto st = s.header(); !st) return fail(st.error());
                break;
            case Mode::stored: {
                // An empty stored block, with stored_left 0 from the start, goes straight back to
                // reading a header.
                if (s.stored_left == 0) {
                    s.mode = Mode::header;
                    break;
                }
                // The byte alignment done in header() keeps each 8-bit read a whole stored byte.
                auto b = s.bits(8);
                if (!b) return fail(b.error());
                s.put(static_cast<std::uint8_t>(*b), out, n);
                --s.stored_left;
                break;
            }
            case Mode::huffman: {
                auto sym = s.decode(s.lencode);
                if (!sym) return fail(sym.error());
                if (*sym < 256) {
                    s.put(static_cast<std::uint8_t>(*sym), out, n);
                    break;
                }
                if (*sym == 256) {
                    s.mode = Mode::header;
                    break;
                }
                // Symbols 286 and 287 have codes in the fixed table but carry no length.
                const int li = *sym - 257;
                if (li >= 29) return fail("invalid Deflate64 length code");
                auto extra = s.bits(kLengthExtra[li]);
                if (!extra) return fail(extra.error());
                const std::uint32_t len = kLengthBase[li] + *extra;
                auto dsym = s.decode(s.distcode);
                if (!dsym) return fail(dsym.error());
                if (*dsym >= 32) return fail("invalid Deflate64 distance code");
                auto dextra = s.bits(kDistExtra[*dsym]);
                if (!dextra) return fail(dextra.error());
                const std::uint32_t dist = kDistBase[*dsym] + *dextra;
                // The distance must reach only bytes already produced and held by the window; the
                // kWindow bound admits exactly 65536.
                if (dist > s.produced || dist > kWindow) return fail("invalid Deflate64 distance too far back");
                s.copy_len = len;
                s.copy_dist = dist;
                break;
            }
        }
    }
    return n;
}

}  // namespace project::thelib::zip
