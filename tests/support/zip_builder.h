/*
 * Writes ZIP archives field by field, so tests can give a reader archives with forged sizes,
 * checksums, names and flags. For each item, build_zip appends a local header and the stored data,
 * and at the same time builds the matching central directory entry in a second buffer. It then
 * appends that directory and a classic end record, or saturated end fields led by a ZIP64 end
 * record and locator. raw_deflate makes the compressed bytes a caller puts in data when method is
 * 8.
 */
#pragma once
// Builds small ZIP archives byte by byte, for archives that no tool writes
// (hostile names, forged sizes and checksums, odd flags).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <zlib.h>

namespace testsupport {

struct ZipItem {
    std::string name;  // raw bytes
    std::string data;  // what is stored (already compressed for other methods)
    // Method 0 is stored; for any other method data must already hold the compressed bytes.
    std::uint16_t method = 0;
    std::uint16_t flags = 0;
    std::optional<std::uint32_t> crc;   // default: CRC-32 of `plain`
    std::optional<std::uint64_t> size;  // default: size of `plain`
    std::optional<std::string> plain;   // decompressed data (default: data)
    std::uint32_t external_attr = 0;
    std::uint16_t made_by = 0x031e;  // Unix, 3.0
    std::string extra;               // the central header's extra field
};

// Little-endian, low byte first: 0x1234 becomes the bytes 34 12.
inline void put16(std::string& s, std::uint16_t v) {
    s.push_back(static_cast<char>(v & 0xff));
    s.push_back(static_cast<char>(v >> 8));
}
inline void put32(std::string& s, std::uint32_t v) {
    put16(s, static_cast<std::uint16_t>(v & 0xffff));
    put16(s, static_cast<std::uint16_t>(v >> 16));
}
// The low 32 bits go first, keeping the whole value little-endian.
inline void put64(std::string& s, std::uint64_t v) {
    put32(s, static_cast<std::uint32_t>(v));
    put32(s, static_cast<std::uint32_t>(v >> 32));
}

// With zip64_end the end record's fields are saturated and the directory is
// found through a ZIP64 end record and its locator.
inline std::string build_zip(const std::vector<ZipItem>& items, bool zip64_end = false) {
    std::string out, central;
    for (const auto& it : items) {
        const std::string& plain = it.plain ? *it.plain : it.data;
        // Only the recorded CRC can be forged; the stored bytes stay as given.
        const std::uint32_t crc = it.crc ? *it.crc
                                         : static_cast<std::uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(plain.data()),
                                                                              static_cast<uInt>(plain.size())));
        // The uncompressed size is cut to 32 bits, so a forged size above 4 GiB keeps only its low
        // part here.
        const std::uint32_t size = static_cast<std::uint32_t>(it.size ? *it.size : plain.size());
        // Where this local header starts, written later into the central entry so a reader can
        // find it.
        const std::uint32_t offset = static_cast<std::uint32_t>(out.size());
        // Local file header: version 20, flags, method, then zero for time and date.
        put32(out, 0x04034b50);
        put16(out, 20);
        put16(out, it.flags);
        put16(out, it.method);
        put32(out, 0);
        put32(out, crc);
        // The compressed size is always the real length of data; only the uncompressed size can be
        // forged.
        put32(out, static_cast<std::uint32_t>(it.data.size()));
        put32(out, size);
        put16(out, static_cast<std::uint16_t>(it.name.size()));
        // Local headers get no extra field, so the central entry's extra can differ from the local
        // one.
        put16(out, 0);
        out += it.name + it.data;
        put32(central, 0x02014b50);
        put16(central, it.made_by);
        put16(central, 20);
        put16(central, it.flags);
        put16(central, it.method);
        put32(central, 0);
        put32(central, crc);
        put32(central, static_cast<std::uint32_t>(it.data.size()));
        put32(central, size);
        put16(central, static_cast<std::uint16_t>(it.name.size()));
        put16(central, static_cast<std::uint16_t>(it.extra.size()));
        // Comment length, disk number and internal attributes are all zero.
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put32(central, it.external_attr);
        put32(central, offset);
        central += it.name + it.extra;
    }
    // The central directory starts right after the last item's data.
    const std::uint32_t cd_offset = static_cast<std::uint32_t>(out.size());
    out += central;
    if (zip64_end) {
        // Offset of the ZIP64 end record, which the locator below points back to.
        const std::uint64_t record = out.size();
        put32(out, 0x06064b50);
        // Size of the rest of the record: 2+2+4+4+8+8+8+8 = 44 bytes after this field.
        put64(out, 44);
        put16(out, 45);
        put16(out, 45);
        put32(out, 0);
        put32(out, 0);
        put64(out, items.size());
        put64(out, items.size());
        put64(out, central.size());
        put64(out, cd_offset);
        put32(out, 0x07064b50);
        put32(out, 0);
        put64(out, record);
        // Total number of disks, one.
        put32(out, 1);
        put32(out, 0x06054b50);
        put16(out, 0);
        put16(out, 0);
        // Saturated counts, size and offset send a reader to the ZIP64 record for the real values.
        put16(out, 0xffff);
        put16(out, 0xffff);
        put32(out, 0xffffffffu);
        put32(out, 0xffffffffu);
        put16(out, 0);
        return out;
    }
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    // Classic counts are 16 bits, so more than 65535 items wrap here.
    put16(out, static_cast<std::uint16_t>(items.size()));
    put16(out, static_cast<std::uint16_t>(items.size()));
    put32(out, static_cast<std::uint32_t>(central.size()));
    put32(out, cd_offset);
    put16(out, 0);
    return out;
}

// Raw Deflate of data (zlib, no header).
inline std::string raw_deflate(const std::string& data) {
    z_stream z{};
    // Negative window bits give raw Deflate with no zlib header or trailer; level 6, memLevel 8.
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // deflateBound is the worst case, so a single Z_FINISH call can write everything.
    std::string out(deflateBound(&z, data.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    // Shrinks the buffer to what deflate actually wrote.
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

}  // namespace testsupport
