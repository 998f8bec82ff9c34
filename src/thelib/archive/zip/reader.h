#pragma once
// A ZIP archive reader: end of central directory (and the ZIP64 records), the
// central directory, and entry data through the codecs of each method. Reads
// with pread, so entries of one archive may be read from several threads.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "thelib/base/result.h"

namespace project::thelib::zip {

struct Entry {
    std::string name;  // decoded: UTF-8 when flagged, else code page 437
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc32 = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t size = 0;
    std::uint64_t local_header_offset = 0;
    bool is_dir() const { return !name.empty() && (name.back() == '/' || name.back() == '\\'); }
    bool encrypted() const { return (flags & 1) != 0; }
};

// Decompressed data of one entry; the CRC-32 and the declared size are checked
// as it is read, so a forged entry can never yield more than it declares.
class EntryReader {
public:
    virtual ~EntryReader() = default;
    // Up to `size` bytes; 0 at the end of the entry (after its checks passed).
    virtual Result<std::size_t> read(char* out, std::size_t size) = 0;
};

class Archive {
public:
    // Reads the directory of entries of the archive open at fd (not owned).
    static Result<Archive> read(int fd);
    const std::vector<Entry>& entries() const { return entries_; }
    std::uint64_t file_size() const { return file_size_; }
    // Fails for encrypted entries, damaged local headers and unknown methods.
    Result<std::unique_ptr<EntryReader>> open(const Entry& entry) const;

private:
    int fd_ = -1;
    std::uint64_t file_size_ = 0;
    std::vector<Entry> entries_;
};

// The names as code page 437 maps them (bytes below 0x80 are ASCII).
std::string cp437_to_utf8(std::string_view bytes);

}  // namespace project::thelib::zip
