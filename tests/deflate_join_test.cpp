/*
 * Checks deflate_join::make_open by compressing sample pieces with libdeflate and zlib at several
 * settings. Every piece except the last is opened in place, with spare capacity of kGrowth bytes
 * past its used length. The test then concatenates the pieces and expects zlib to inflate them as
 * one raw stream that gives back the concatenated input exactly. A second test feeds make_open
 * streams that are truncated, malformed or left without spare room, and expects each to be
 * refused.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <libdeflate.h>
#include <zlib.h>

#include "thelib/image/deflate_join.h"

namespace {

namespace deflate_join = project::thelib::deflate_join;
using Bytes = std::vector<std::uint8_t>;

// Sizes the buffer at libdeflate's bound plus kGrowth, so it matches what make_open later needs,
// then shrinks it to the length the compressor reports.
Bytes libdeflate_raw(const Bytes& in, int level) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    Bytes out(libdeflate_deflate_compress_bound(c, in.size()) + deflate_join::kGrowth);
    out.resize(libdeflate_deflate_compress(c, in.data(), in.size(), out.data(), out.size()));
    libdeflate_free_compressor(c);
    return out;
}

// A window-bits value of -15 makes zlib write raw deflate with no header or checksum, matching
// what libdeflate_raw produces. Because the buffer is at least deflateBound, a single Z_FINISH
// call must reach Z_STREAM_END.
Bytes zlib_raw(const Bytes& in, int level, int strategy) {
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy);
    Bytes out(deflateBound(&z, in.size()) + deflate_join::kGrowth);
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = uInt(in.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Returns a value only when the data ends in a final block and no input bytes are left over. The
// extra output byte lets a stream that decodes to more than expected show up as a length mismatch,
// instead of being cut off silently at exactly the expected size.
std::optional<Bytes> inflate_raw(const Bytes& in, std::size_t expected) {
    z_stream z{};
    inflateInit2(&z, -15);
    Bytes out(expected + 1);
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = uInt(in.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    const int rc = inflate(&z, Z_FINISH);
    const bool whole = rc == Z_STREAM_END && z.avail_in == 0;
    out.resize(z.total_out);
    inflateEnd(&z);
    if (!whole) return std::nullopt;
    return out;
}

// Text-like, image-like and random pieces, so dynamic, fixed and stored
// blocks all turn up.
std::vector<Bytes> pieces() {
    // A fixed seed gives the same pieces on every run, so a failure can be reproduced.
    std::mt19937 rng(7);
    Bytes words, ramp, noise, tiny{'a'};
    const char* vocabulary[] = {"marsh ", "quill ", "reed ", "heron ", "\n"};
    while (words.size() < 200000)
        for (const char* c = vocabulary[rng() % 5]; *c; ++c) words.push_back(std::uint8_t(*c));
    // Bytes rise slowly in steps offset by the index modulo 4; for example, i = 9 gives 1 + 60 =
    // 61.
    for (int i = 0; i < 300000; ++i) ramp.push_back(std::uint8_t(i / 7 + (i % 4) * 60));
    for (int i = 0; i < 70000; ++i) noise.push_back(std::uint8_t(rng()));
    return {words, ramp, noise, tiny, {}};
}

TEST(DeflateJoin, OpenedStreamsFollowEachOtherAsOneStream) {
    const std::pair<const char*, std::function<Bytes(const Bytes&)>> compressors[] = {
        {"libdeflate 0", [](const Bytes& b) { return libdeflate_raw(b, 0); }},
        {"libdeflate 1", [](const Bytes& b) { return libdeflate_raw(b, 1); }},
        {"libdeflate 7", [](const Bytes& b) { return libdeflate_raw(b, 7); }},
        {"libdeflate 12", [](const Bytes& b) { return libdeflate_raw(b, 12); }},
        {"zlib fixed", [](const Bytes& b) { return zlib_raw(b, 6, Z_FIXED); }},
        {"zlib filtered", [](const Bytes& b) { return zlib_raw(b, 6, Z_FILTERED); }},
        {"zlib runs", [](const Bytes& b) { return zlib_raw(b, 9, Z_RLE); }},
    };
    const auto parts = pieces();
    for (const auto& [label, compress] : compressors) {
        Bytes joined, plain;
        // The one-byte and empty pieces come last, so opening is also exercised on a tiny stream,
        // and the joined stream ends with a compressed empty input.
        for (std::size_t i = 0; i < parts.size(); ++i) {
            Bytes z = compress(parts[i]);
            // Only the last piece stays untouched, so its final block is what ends the joined
            // stream.
            if (i + 1 < parts.size()) {
                const std::size_t n = z.size();
                z.resize(n + deflate_join::kGrowth);
                // The used length is n and the capacity is n + kGrowth; the returned size is the
                // opened stream's new length, and the buffer is cut to it.
                auto opened = deflate_join::make_open(z.data(), n, z.size());
                ASSERT_TRUE(opened) << label << " piece " << i;
                z.resize(*opened);
            }
            joined.insert(joined.end(), z.begin(), z.end());
            plain.insert(plain.end(), parts[i].begin(), parts[i].end());
        }
        auto back = inflate_raw(joined, plain.size());
        ASSERT_TRUE(back) << label;
        EXPECT_TRUE(*back == plain) << label;
    }
}

TEST(DeflateJoin, RefusesWhatIsNotAWholeStream) {
    const Bytes good = libdeflate_raw(pieces()[0], 7);
    std::mt19937 rng(3);
    Bytes noise(5000);
    for (auto& b : noise) b = std::uint8_t(rng());
    // Each label names how its bytes fall short of a whole stream, and make_open must return
    // nothing for every one.
    const std::pair<const char*, Bytes> cases[] = {
        {"cut short", Bytes(good.begin(), good.begin() + good.size() / 2)},
        {"random bytes", noise},
        {"reserved block type", Bytes{0x07, 0, 0, 0}},
        {"stored length without complement", Bytes{0x01, 0x05, 0x00, 0x00, 0x00, 'a'}},
        {"empty", Bytes{}},
        {"stored block without its data", Bytes{0x01, 0x05, 0x00, 0xfa, 0xff}},
        {"not final, never ended", Bytes{0x02}},
    };
    // Binding by value copies each case, so resizing for spare room leaves the const array
    // unchanged.
    for (auto [label, bytes] : cases) {
        const std::size_t n = bytes.size();
        bytes.resize(n + deflate_join::kGrowth);
        EXPECT_FALSE(deflate_join::make_open(bytes.data(), n, bytes.size())) << label;
    }
    // Even a whole, valid stream is refused when its capacity equals its length.
    Bytes room = good;
    EXPECT_FALSE(deflate_join::make_open(room.data(), room.size(), room.size())) << "no room to grow";
}

}  // namespace
