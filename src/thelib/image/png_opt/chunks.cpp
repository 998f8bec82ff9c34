/*
 * Splits a PNG file after its signature into chunks, checking each one's type letters, length and
 * CRC-32, and returns them in file order up to IEND, which is left out. With fix_errors, CRC
 * mismatches anywhere are tolerated, and so is a damaged or missing tail after IDAT; both are
 * reported through repaired. append_chunk writes a chunk back with a freshly computed length and
 * CRC.
 */
#include "thelib/image/png_opt/chunks.h"

#include <cstdint>

#include <libdeflate.h>

#include "thelib/image/png_bytes.h"

namespace project::thelib::png_opt {

namespace {

bool letters(std::string_view type) {
    for (char c : type)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
    return true;
}

}  // namespace

Result<std::vector<Chunk>> read_chunks(std::string_view file, bool fix_errors, bool* repaired) {
    bool faults = false;
    if (file.size() < kSignature.size() || file.substr(0, kSignature.size()) != kSignature)
        return fail("Not a PNG file");
    std::vector<Chunk> chunks;
    bool seen_idat = false;
    std::size_t at = kSignature.size();
    while (at < file.size()) {
        // Length, type and CRC take 12 bytes, and this test comes first so that the subtraction in
        // the length test below cannot wrap.
        if (file.size() - at < 12) {
            if (seen_idat && fix_errors) { faults = true; break; }
            return fail("Invalid PNG file: cut short");
        }
        const std::uint32_t length = image::png_bytes::load_be32(file.data() + at);
        std::string_view type = file.substr(at + 4, 4);
        if (!letters(type)) {
            if (seen_idat && fix_errors) { faults = true; break; }  // trailing bytes after the image data
            return fail("Invalid PNG file: bad chunk type");
        }
        if (length > 0x7fffffffu || length > file.size() - at - 12) {
            if (seen_idat && fix_errors) { faults = true; break; }
            return fail("Invalid PNG file: cut short");
        }
        // The writer computes every CRC anew, so a mismatch costs nothing when tolerated.
        const auto crc = static_cast<std::uint32_t>(libdeflate_crc32(0, file.data() + at + 4, 4 + std::size_t{length}));
        // The stored CRC follows the data and covers only the type and the data.
        if (crc != image::png_bytes::load_be32(file.data() + at + 8 + length)) {
            if (!fix_errors) return fail("Invalid PNG file: CRC error in chunk " + std::string(type));
            faults = true;
        }
        if (type == "IEND") {
            // A failure returns before this point or after the loop, leaving repaired untouched.
            if (repaired) *repaired = faults;
            return chunks;
        }
        if (type == "IDAT") seen_idat = true;
        chunks.push_back({std::string(type), std::string(file.substr(at + 8, length))});
        at += 12 + std::size_t{length};
    }
    // Every break follows an IDAT, so this fails only a file that ends at a chunk boundary without
    // one.
    if (!seen_idat) return fail("Invalid PNG file: no image data");
    if (!fix_errors) return fail("Invalid PNG file: no IEND chunk");
    if (repaired) *repaired = true;  // no IEND, or cut short
    return chunks;
}

void append_chunk(std::string& out, std::string_view type, std::string_view data) {
    image::png_bytes::append_be32(out, static_cast<std::uint32_t>(data.size()));
    // start marks the type, so the CRC covers the type and data but not the length.
    const std::size_t start = out.size();
    out.append(type);
    out.append(data);
    image::png_bytes::append_be32(out, static_cast<std::uint32_t>(libdeflate_crc32(0, out.data() + start, out.size() - start)));
}

}  // namespace project::thelib::png_opt
