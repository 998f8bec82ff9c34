/*
 * Walks a raw deflate stream block by block, decoding Huffman codes only to step over them. It
 * finds where the final block starts and where that block's end-of-block code ends. append_open
 * copies the stream up to that point, clears the final flag and adds an empty stored block. The
 * copy then ends byte-aligned with no final block, so another piece's bytes can follow. Bits
 * tracks the bit position, and Code turns code lengths into lookup tables for read_dynamic,
 * fixed_codes and skip_codes.
 */
#include "thelib/image/png_opt/deflate_join.h"

#include <algorithm>
#include <array>
#include <vector>

namespace project::thelib::png_opt {

namespace {

// Reads a deflate stream least significant bit first; past the end it reads
// zeros, which the caller catches by the position.
class Bits {
public:
    explicit Bits(std::string_view data) : data_(data) {}
    std::uint32_t peek(unsigned n) {
        refill();
        return static_cast<std::uint32_t>(buf_ & ((std::uint64_t{1} << n) - 1));
    }
    void skip(unsigned n) {
        refill();
        buf_ >>= n;
        have_ -= n;
        pos_ += n;
    }
    std::uint32_t take(unsigned n) {
        const std::uint32_t v = peek(n);
        skip(n);
        return v;
    }
    // At bit 13 this skips 3 bits to reach 16; an aligned position skips none.
    void align() { skip(static_cast<unsigned>((8 - pos_ % 8) % 8)); }
    // Drops the buffered bits so that reading resumes at byte `byte`; stored block data is jumped
    // over this way.
    void seek_byte(std::size_t byte) {
        buf_ = 0;
        have_ = 0;
        next_ = byte;
        pos_ = byte * 8;
    }
    std::size_t pos() const { return pos_; }
    bool overrun() const { return pos_ > data_.size() * 8; }

private:
    void refill() {
        // Keeps 57 to 64 bits buffered, enough for any peek of up to 32 bits; because have_ is at
        // most 56, the shift stays inside 64 bits.
        while (have_ <= 56) {
            const std::uint64_t byte = next_ < data_.size() ? static_cast<std::uint8_t>(data_[next_]) : 0;
            ++next_;
            buf_ |= byte << have_;
            have_ += 8;
        }
    }
    std::string_view data_;
    std::uint64_t buf_ = 0;
    unsigned have_ = 0;
    std::size_t next_ = 0;
    std::size_t pos_ = 0;
};

// A canonical Huffman code as a table indexed by the next max_len bits; each
// entry holds the code length above the symbol, 0 for a code that is not used.
struct Code {
    std::vector<std::uint16_t> entries;
    unsigned max_len = 0;

    bool build(const std::uint8_t* lens, unsigned n) {
        std::array<unsigned, 16> count{};
        for (unsigned s = 0; s < n; ++s) ++count[lens[s]];
        count[0] = 0;
        // left counts the codes still free at each length; below zero the lengths are
        // over-subscribed, while an incomplete set is accepted.
        int left = 1;
        max_len = 0;
        for (unsigned len = 1; len < 16; ++len) {
            left = (left << 1) - static_cast<int>(count[len]);
            if (left < 0) return false;
            if (count[len]) max_len = len;
        }
        // With no used symbol, a one-bit table of zeros makes every decode fail.
        if (max_len == 0) max_len = 1;
        entries.assign(std::size_t{1} << max_len, 0);
        std::array<unsigned, 16> next{};
        for (unsigned len = 1, code = 0; len < 16; ++len) {
            code = (code + count[len - 1]) << 1;
            next[len] = code;
        }
        for (unsigned s = 0; s < n; ++s) {
            const unsigned len = lens[s];
            if (!len) continue;
            const unsigned code = next[len]++;
            unsigned rev = 0;
            // Codes arrive low bit first, so the index is the reversed code, repeated for every
            // value of the higher bits. Lengths 1, 2, 2 give codes 0, 10 and 11; with max_len 2,
            // symbol 0 fills entries 0 and 2, symbol 1 fills entry 1 and symbol 2 fills entry 3.
            for (unsigned i = 0; i < len; ++i) rev |= ((code >> i) & 1u) << (len - 1 - i);
            // The length sits in the top four bits and is at least 1, so a used entry is never 0.
            for (std::size_t i = rev; i < entries.size(); i += std::size_t{1} << len)
                entries[i] = static_cast<std::uint16_t>(len << 12 | s);
        }
        return true;
    }

    // The next symbol, or -1 for bits that form no code.
    int decode(Bits& bits) const {
        const std::uint16_t e = entries[bits.peek(max_len)];
        if (!e) return -1;
        bits.skip(e >> 12);
        return e & 0xfff;
    }
};

constexpr std::array<std::uint8_t, 29> kLengthExtra{0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                    2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint8_t, 19> kLengthOrder{16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

bool read_dynamic(Bits& bits, Code& lit, Code& dist) {
    const unsigned nlit = bits.take(5) + 257, ndist = bits.take(5) + 1, nlen = bits.take(4) + 4;
    if (nlit > 286 || ndist > 30) return false;
    std::array<std::uint8_t, 19> len_lens{};
    for (unsigned i = 0; i < nlen; ++i) len_lens[kLengthOrder[i]] = static_cast<std::uint8_t>(bits.take(3));
    Code lens_code;
    if (!lens_code.build(len_lens.data(), 19)) return false;
    std::array<std::uint8_t, 286 + 30> lens{};
    for (unsigned i = 0; i < nlit + ndist;) {
        const int sym = lens_code.decode(bits);
        if (sym < 0) return false;
        unsigned repeat = 1;
        std::uint8_t value = static_cast<std::uint8_t>(sym);
        // Symbol 16 repeats the previous length 3 to 6 times, and 17 and 18 give 3 to 10 and 11 to
        // 138 zeros; because both sets share one array, a run can cross into the distance lengths.
        if (sym == 16) {
            if (i == 0) return false;
            value = lens[i - 1];
            repeat = 3 + bits.take(2);
        } else if (sym == 17) {
            value = 0;
            repeat = 3 + bits.take(3);
        } else if (sym == 18) {
            value = 0;
            repeat = 11 + bits.take(7);
        }
        if (i + repeat > nlit + ndist) return false;
        std::fill_n(lens.begin() + i, repeat, value);
        i += repeat;
    }
    // Without an end-of-block code the block could never end.
    if (lens[256] == 0) return false;
    return lit.build(lens.data(), nlit) && dist.build(lens.data() + nlit, ndist);
}

void fixed_codes(Code& lit, Code& dist) {
    std::array<std::uint8_t, 288> lens{};
    std::fill(lens.begin(), lens.begin() + 144, 8);
    std::fill(lens.begin() + 144, lens.begin() + 256, 9);
    std::fill(lens.begin() + 256, lens.begin() + 280, 7);
    std::fill(lens.begin() + 280, lens.end(), 8);
    lit.build(lens.data(), 288);
    std::fill_n(lens.begin(), 30, 5);
    dist.build(lens.data(), 30);
}

// Steps over the codes of one compressed block up to its end-of-block code.
bool skip_codes(Bits& bits, const Code& lit, const Code& dist, std::size_t end_bit) {
    for (;;) {
        const int sym = lit.decode(bits);
        // Past the data the reader yields zeros, which can keep decoding as symbols; the end_bit
        // test ends the walk there.
        if (sym < 0 || sym > 285 || bits.pos() > end_bit) return false;
        if (sym < 256) continue;
        if (sym == 256) return true;
        bits.skip(kLengthExtra[static_cast<std::size_t>(sym - 257)]);
        const int d = dist.decode(bits);
        if (d < 0 || d > 29) return false;
        // Distance codes from 4 upward carry d/2 - 1 extra bits: code 4 has one, and code 29 has
        // 13.
        bits.skip(d < 4 ? 0u : static_cast<unsigned>(d / 2 - 1));
    }
}

}  // namespace

std::optional<LastBlock> find_last_block(std::string_view deflate) {
    Bits bits(deflate);
    const std::size_t end_bit = deflate.size() * 8;
    Code lit, dist;
    for (;;) {
        const std::size_t header = bits.pos();
        const bool final = bits.take(1) != 0;
        const unsigned type = bits.take(2);
        if (type == 0) {
            bits.align();
            const std::uint32_t len = bits.take(16), nlen = bits.take(16);
            if ((len ^ 0xffffu) != nlen) return std::nullopt;
            const std::size_t at = bits.pos() / 8;
            if (at + len > deflate.size()) return std::nullopt;
            bits.seek_byte(at + len);
        } else if (type == 1) {
            fixed_codes(lit, dist);
            if (!skip_codes(bits, lit, dist, end_bit)) return std::nullopt;
        } else if (type == 2) {
            if (!read_dynamic(bits, lit, dist) || !skip_codes(bits, lit, dist, end_bit)) return std::nullopt;
        } else {
            return std::nullopt;
        }
        if (bits.overrun()) return std::nullopt;
        // For a stored final block, end_bit is the end of its data.
        if (final) return LastBlock{header, bits.pos()};
    }
}

bool append_open(std::string& out, std::string_view piece) {
    const auto last = find_last_block(piece);
    if (!last) return false;
    // The stored block's three header bits, then padding to the byte.
    const std::size_t bytes = (last->end_bit + 3 + 7) / 8;
    const std::size_t start = out.size();
    out.append(piece.substr(0, std::min(bytes, piece.size())));
    out.resize(start + bytes, '\0');
    auto* p = reinterpret_cast<unsigned char*>(out.data() + start);
    // Clears BFINAL, the block's first header bit, so a reader goes on past this block.
    p[last->header_bit / 8] &= static_cast<unsigned char>(~(1u << last->header_bit % 8));
    // Clears the bits from end_bit upward, whatever the piece had there; these zeros become the
    // stored block's BFINAL 0 and type 00.
    p[last->end_bit / 8] &= static_cast<unsigned char>((1u << last->end_bit % 8) - 1);
    std::fill(p + last->end_bit / 8 + 1, p + bytes, 0);
    // LEN 0 and its complement NLEN, each written low byte first.
    out.append("\x00\x00\xff\xff", 4);
    return true;
}

}  // namespace project::thelib::png_opt
