/*
 * Rewrites a complete raw deflate stream so that another stream can be appended after it. walk
 * decodes just enough of every block to find the last block's final bit and the end of the
 * stream's bits, and make_open clears that bit and appends an empty stored block. Bits supplies
 * input least-significant bit first and tracks the bits used. build turns code lengths into a
 * lookup Table, decode reads one symbol with it, and read_dynamic reads a block's own tables.
 */
#include "thelib/image/deflate_join.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

namespace project::thelib::deflate_join {

namespace {

// Bits of the stream, least significant first, with the count consumed.
class Bits {
public:
    Bits(const std::uint8_t* p, std::size_t n) : p_(p), n_(n) {}

    void refill() {
        if (at_ + 8 <= n_) {
            std::uint64_t v;
            std::memcpy(&v, p_ + at_, 8);
            buf_ |= v << count_;
            // Eight bytes are ORed above the held bits, but the position advances only by the
            // whole bytes that fit: with count_ = 10 it moves 6 bytes, and 10 | 56 gives 58 = 10 +
            // 48.
            at_ += (63 - count_) >> 3;
            count_ |= 56;
            return;
        }
        // Past the end the stream reads as zeros; `overrun` tells.
        while (count_ <= 56) {
            buf_ |= std::uint64_t(at_ < n_ ? p_[at_] : 0) << count_;
            ++at_;
            count_ += 8;
        }
    }
    unsigned peek(unsigned k) const { return unsigned(buf_ & ((std::uint64_t{1} << k) - 1)); }
    void drop(unsigned k) {
        buf_ >>= k;
        count_ -= k;
        used_ += k;
    }
    unsigned take(unsigned k) {
        const unsigned v = peek(k);
        drop(k);
        return v;
    }
    std::size_t used() const { return used_; }
    // Past the end the input reads as zeros, so a stream cut short shows only as more bits used
    // than the data holds.
    bool overrun() const { return used_ > n_ * 8; }
    // Continues at a byte boundary.
    void seek_byte(std::size_t byte) {
        at_ = byte;
        buf_ = 0;
        count_ = 0;
        used_ = byte * 8;
    }

private:
    const std::uint8_t* p_;
    std::size_t n_;
    std::size_t at_ = 0;
    std::uint64_t buf_ = 0;
    unsigned count_ = 0;
    std::size_t used_ = 0;
};

// A canonical Huffman code as a table indexed by the next `bits` bits:
// length << 9 | symbol, 0 where no code starts.
struct Table {
    std::array<std::uint16_t, 1u << 15> entry;
    unsigned bits = 0;
};

bool build(Table& t, const std::uint8_t* lengths, unsigned count) {
    unsigned per_length[16] = {};
    unsigned longest = 0;
    for (unsigned s = 0; s < count; ++s) {
        if (lengths[s] > 15) return false;
        ++per_length[lengths[s]];
        if (lengths[s] > longest) longest = lengths[s];
    }
    per_length[0] = 0;
    int left = 1;
    unsigned next[16] = {};
    for (unsigned len = 1, code = 0; len <= 15; ++len) {
        // left counts the unused codes of the current length; going negative means the lengths
        // over-fill the code, while unused codes are allowed and leave their slots at 0.
        left = left * 2 - int(per_length[len]);
        if (left < 0) return false;  // more codes than the lengths allow
        code = (code + per_length[len - 1]) << 1;
        next[len] = code;
    }
    t.bits = longest ? longest : 1;
    const std::size_t size = std::size_t{1} << t.bits;
    std::fill(t.entry.begin(), t.entry.begin() + size, 0);
    for (unsigned s = 0; s < count; ++s) {
        const unsigned len = lengths[s];
        if (!len) continue;
        unsigned code = next[len]++, reversed = 0;
        // Codes are read least-significant bit first, so each code is reversed and written to
        // every slot whose low len bits match: a 2-bit code 01 in a 3-bit table fills slots 2 and
        // 6. Because len is at least 1, an entry is never 0.
        for (unsigned i = 0; i < len; ++i, code >>= 1) reversed = (reversed << 1) | (code & 1);
        for (std::size_t i = reversed; i < size; i += std::size_t{1} << len)
            t.entry[i] = std::uint16_t(len << 9 | s);
    }
    return true;
}

// The next symbol, or -1 where the code has none.
int decode(Bits& in, const Table& t) {
    in.refill();
    const unsigned e = t.entry[in.peek(t.bits)];
    if (!e) return -1;
    in.drop(e >> 9);
    return int(e & 511);
}

constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                             6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

struct Tables {
    Table literal, distance, lengths;
};

bool read_dynamic(Bits& in, Tables& t) {
    static constexpr std::uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    in.refill();
    const unsigned nlit = in.take(5) + 257, ndist = in.take(5) + 1, nlen = in.take(4) + 4;
    if (nlit > 286 || ndist > 30) return false;
    std::uint8_t code_lengths[19] = {};
    for (unsigned i = 0; i < nlen; ++i) {
        in.refill();
        code_lengths[kOrder[i]] = std::uint8_t(in.take(3));
    }
    if (!build(t.lengths, code_lengths, 19)) return false;
    std::uint8_t lengths[286 + 30] = {};
    for (unsigned i = 0; i < nlit + ndist;) {
        const int s = decode(in, t.lengths);
        if (s < 0) return false;
        if (s < 16) {
            lengths[i++] = std::uint8_t(s);
            continue;
        }
        // Symbol 16 repeats the previous length 3 to 6 times, 17 writes 3 to 10 zeros and 18
        // writes 11 to 138 zeros; no repeat may pass the declared counts.
        unsigned repeat = 0;
        std::uint8_t value = 0;
        if (s == 16) {
            if (i == 0) return false;
            value = lengths[i - 1];
            repeat = 3 + in.take(2);
        } else if (s == 17) {
            repeat = 3 + in.take(3);
        } else {
            repeat = 11 + in.take(7);
        }
        if (i + repeat > nlit + ndist) return false;
        std::memset(lengths + i, value, repeat);
        i += repeat;
    }
    // The end-of-block symbol 256 must have a code, or no block could end.
    if (lengths[256] == 0) return false;
    return build(t.literal, lengths, nlit) && build(t.distance, lengths + nlit, ndist);
}

const Tables& fixed_tables() {
    // The fixed tables are built once on first use, as the language guarantees for a local static.
    static const Tables fixed = [] {
        Tables t;
        std::uint8_t lengths[288 + 30];
        std::fill(lengths, lengths + 144, 8);
        std::fill(lengths + 144, lengths + 256, 9);
        std::fill(lengths + 256, lengths + 280, 7);
        std::fill(lengths + 280, lengths + 288, 8);
        std::fill(lengths + 288, lengths + 318, 5);
        build(t.literal, lengths, 288);
        build(t.distance, lengths + 288, 30);
        return t;
    }();
    return fixed;
}

struct Ends {
    std::size_t final_header;  // bit of the last block's final mark
    std::size_t end;           // bit after the last block
};

// Walks the blocks without producing their output.
std::optional<Ends> walk(const std::uint8_t* p, std::size_t n) {
    Bits in(p, n);
    // Three tables of 32768 two-byte entries, about 192 KiB in all, are kept on the heap and
    // reused by each dynamic block.
    auto dynamic = std::make_unique<Tables>();
    for (;;) {
        in.refill();
        const std::size_t header = in.used();
        const bool last = in.take(1);
        const unsigned type = in.take(2);
        if (type == 0) {
            // A stored block skips to the next byte, checks that LEN and its complement agree and
            // that LEN bytes are present, then skips those bytes.
            const std::size_t byte = (in.used() + 7) / 8;
            in.seek_byte(byte);
            if (byte + 4 > n) return std::nullopt;
            const unsigned len = p[byte] | p[byte + 1] << 8, nlen = p[byte + 2] | p[byte + 3] << 8;
            if ((len ^ 0xffffu) != nlen || byte + 4 + len > n) return std::nullopt;
            in.seek_byte(byte + 4 + len);
        } else if (type == 3) {
            return std::nullopt;
        } else {
            if (type == 2 && !read_dynamic(in, *dynamic)) return std::nullopt;
            const Tables& t = type == 1 ? fixed_tables() : *dynamic;
            for (;;) {
                if (in.overrun()) return std::nullopt;
                // Literals are passed over; 256 ends the block, and 257 onward are lengths whose
                // extra bits are dropped, each followed by a distance with its own extra bits.
                int s = decode(in, t.literal);
                if (s < 256) {
                    if (s < 0) return std::nullopt;
                    continue;
                }
                if (s == 256) break;
                s -= 257;
                // Fixed-code symbols 286 and 287 reach 29 and 30 here and are refused.
                if (s >= 29) return std::nullopt;
                in.drop(kLengthExtra[s]);
                const int d = decode(in, t.distance);
                if (d < 0 || d >= 30) return std::nullopt;
                in.drop(kDistanceExtra[d]);
            }
        }
        if (in.overrun()) return std::nullopt;
        if (last) return Ends{header, in.used()};
    }
}

}  // namespace

std::optional<std::size_t> make_open(std::uint8_t* stream, std::size_t n, std::size_t capacity) {
    // Growth is at most 5 bytes: the end lies within the n bytes, the three header bits may spill
    // one byte past it, and four length bytes follow.
    if (capacity < n + kGrowth) return std::nullopt;
    const auto ends = walk(stream, n);
    if (!ends) return std::nullopt;
    stream[ends->final_header / 8] &= std::uint8_t(~(1u << (ends->final_header % 8)));
    // A stored block of no bytes: three zero header bits, padding, then the
    // length 0 and its complement.
    const std::size_t end = ends->end;
    // Bits above the end in its last byte are cleared, so the new block's header reads as zero:
    // final mark off, stored type.
    if (end % 8) stream[end / 8] &= std::uint8_t((1u << (end % 8)) - 1);
    const std::size_t used = (end + 7) / 8;
    // The stored block's lengths start at the byte after its three header bits: end = 13 gives at
    // = 2 with the header inside byte 1, while end = 14 or 16 gives at = 3 and byte 2 is zeroed to
    // hold the header.
    std::size_t at = (end + 3 + 7) / 8;
    if (at > used) stream[used] = 0;
    static constexpr std::uint8_t kEmptyStored[4] = {0, 0, 0xff, 0xff};
    std::memcpy(stream + at, kEmptyStored, 4);
    return at + 4;
}

}  // namespace project::thelib::deflate_join
