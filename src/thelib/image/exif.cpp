/*
 * Reads chosen EXIF tags from an image file through the Exiv2 library and turns an EXIF date-time
 * text into ISO form. read_tags opens the file as a regular file and takes its size once with
 * fstat. It then hands the descriptor to DescriptorIo, a read-only BasicIo that the library's
 * image factory reads from. The shared `shrunk` flag lets read_tags fail when the file got shorter
 * during the read, and quiet_library runs before any library call.
 */
#include "thelib/image/exif.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <vector>

// The library's headers still name std::auto_ptr.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#include <exiv2/webpimage.hpp>
#include <exiv2/bmffimage.hpp>
#pragma GCC diagnostic pop

#include "thelib/base/os_error.h"
#include "thelib/base/unique_fd.h"
#include "thelib/fs/file_io.h"
#include "thelib/fs/file_stat.h"

namespace project::thelib::exif {

namespace {

// The library writes warnings to standard error by default.
void quiet_library() {
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::LogMsg::setHandler([](int, const char*) {});
        // Turns on the library's BMFF support so that the bmff type accepted below can be opened.
        Exiv2::enableBMFF(true);
    });
}

// Only these container types are read; any other type the library recognises is refused.
bool supported_container(int type) {
    switch (type) {
    case Exiv2::ImageType::jpeg:
    case Exiv2::ImageType::tiff:
    case Exiv2::ImageType::png:
    case Exiv2::ImageType::webp:
    case Exiv2::ImageType::bmff:
        return true;
    default:
        return false;
    }
}

// The library reads the checked descriptor through a buffer of 8192 bytes,
// so a large file costs no more than the bytes the library asks for. Its
// size is the one taken at the open: a read that finds the file shorter
// marks it `shrunk`, and the call fails rather than answer from what was left.
class DescriptorIo final : public Exiv2::BasicIo {
public:
    DescriptorIo(UniqueFd fd, std::string path, std::uint64_t size, bool& shrunk)
        : fd_(std::move(fd)), path_(std::move(path)), size_(size), shrunk_(shrunk) {}

    // Opening only rewinds and clears eof; the descriptor is held from construction.
    int open() override {
        pos_ = 0;
        eof_ = false;
        open_ = true;
        return 0;
    }
    int close() override {
        open_ = false;
        return munmap();
    }
    // Every write path does nothing or refuses, so the library cannot change the file through this
    // object.
    long write(const Exiv2::byte*, long) override { return 0; }
    long write(Exiv2::BasicIo&) override { return 0; }
    int putb(Exiv2::byte) override { return EOF; }
    void transfer(Exiv2::BasicIo&) override { throw Exiv2::Error(Exiv2::kerFunctionNotSupported, "transfer"); }

    Exiv2::DataBuf read(long rcount) override {
        // Never more than the rest of the file, whatever size a header claims.
        const std::uint64_t asked = static_cast<std::uint64_t>(std::max(rcount, 0L));
        Exiv2::DataBuf buf(static_cast<long>(std::min(asked, left())));
        const bool past_end = asked > left();
        buf.size_ = read(buf.pData_, buf.size_);
        if (past_end) eof_ = true;
        return buf;
    }
    long read(Exiv2::byte* out, long rcount) override {
        if (rcount <= 0) return 0;
        if (static_cast<std::uint64_t>(rcount) > left()) eof_ = true;
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(rcount, left()));
        std::size_t done = 0;
        while (done < want) {
            // Bytes already buffered are served first; otherwise a request shorter than the buffer
            // refills it starting at pos_.
            if (pos_ >= buffer_at_ && pos_ < buffer_at_ + buffered_) {
                const std::size_t at = static_cast<std::size_t>(pos_ - buffer_at_);
                const std::size_t n = std::min(want - done, buffered_ - at);
                std::memcpy(out + done, buffer_.data() + at, n);
                done += n, pos_ += n;
                continue;
            }
            // A large read goes straight into the caller's memory.
            if (const std::size_t rest = want - done; rest >= buffer_.size()) {
                const std::size_t n = read_at(out + done, rest, pos_);
                done += n, pos_ += n;
                if (n < rest) break;
                continue;
            }
            buffer_at_ = pos_;
            buffered_ = read_at(buffer_.data(), static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), left())), pos_);
            // A refill that gets nothing, from a failed seek or read, ends the loop, so the caller
            // sees a short count.
            if (buffered_ == 0) break;
        }
        return static_cast<long>(done);
    }
    int getb() override {
        Exiv2::byte b = 0;
        if (pos_ >= size_) {
            eof_ = true;
            return EOF;
        }
        return read(&b, 1) == 1 ? b : EOF;
    }
    int seek(long offset, Position from) override {
        // An end-relative position counts from the size taken at the open. Seeking before 0 fails,
        // seeking past the size fails and sets eof, and seeking exactly to the size succeeds.
        const std::int64_t base = from == beg ? 0 : from == cur ? static_cast<std::int64_t>(pos_) : static_cast<std::int64_t>(size_);
        const std::int64_t to = base + offset;
        if (to < 0) return 1;
        if (static_cast<std::uint64_t>(to) > size_) {
            eof_ = true;
            return 1;
        }
        pos_ = static_cast<std::uint64_t>(to);
        eof_ = false;
        return 0;
    }
    // The TIFF reader parses the whole file from memory: it is read in whole.
    Exiv2::byte* mmap(bool) override {
        // The whole file is read once and kept until munmap; an empty file answers a pointer to
        // one static byte rather than null.
        if (whole_.size() != size_) {
            whole_.assign(static_cast<std::size_t>(size_), 0);
            read_at(whole_.data(), whole_.size(), 0);
        }
        static Exiv2::byte none = 0;
        return whole_.empty() ? &none : whole_.data();
    }
    int munmap() override {
        // Swapping with an empty vector releases the memory, not just the contents.
        std::vector<Exiv2::byte>().swap(whole_);
        return 0;
    }
    long tell() const override { return static_cast<long>(pos_); }
    size_t size() const override { return static_cast<size_t>(size_); }
    bool isopen() const override { return open_; }
    int error() const override { return error_ ? 1 : 0; }
    bool eof() const override { return eof_; }
    std::string path() const override { return path_; }

private:
    std::uint64_t left() const { return pos_ < size_ ? size_ - pos_ : 0; }

    // Reads `n` bytes at `at`; fewer mark a read error, and a shrunk file.
    std::size_t read_at(Exiv2::byte* out, std::size_t n, std::uint64_t at) {
        if (::lseek(fd_.get(), static_cast<off_t>(at), SEEK_SET) < 0) {
            error_ = true;
            return 0;
        }
        auto got = file_io::read_up_to(fd_.get(), reinterpret_cast<char*>(out), n);
        const std::size_t n_got = got ? *got : 0;
        // A read that succeeds with fewer bytes means the file is now shorter than at the open, so
        // it sets shrunk; a failed read sets only error and eof.
        if (n_got < n) {
            error_ = eof_ = true;
            if (got) shrunk_ = true;
        }
        return n_got;
    }

    UniqueFd fd_;
    const std::string path_;
    const std::uint64_t size_;
    // Refers to read_tags' local flag, which is declared before this object is made and outlives
    // it.
    bool& shrunk_;
    std::uint64_t pos_ = 0;
    std::array<Exiv2::byte, 8192> buffer_{};
    std::uint64_t buffer_at_ = 0;
    std::size_t buffered_ = 0;
    std::vector<Exiv2::byte> whole_;
    bool open_ = false, eof_ = false, error_ = false;
};

constexpr const char* kShrunk = "The file became shorter while it was read";

// Checks n characters from `at`; the caller has already fixed the length at 19, so each index is
// in range.
bool digits(const std::string& s, std::size_t at, std::size_t n) {
    for (std::size_t i = at; i < at + n; ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

}  // namespace

Result<std::map<std::string, std::string>> read_tags(const std::string& path, const std::vector<std::string>& keys) {
    // The descriptor is opened without blocking, so a FIFO or a device is
    // refused instead of holding the caller.
    TRY(file_stat::usable(path));
    UniqueFd fd = TRY(file_io::open_regular_read(path));
    // The size comes from the open descriptor, so it describes the same file that is read.
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return fail(last_os_error());
    quiet_library();
    bool shrunk = false;
    try {
        Exiv2::BasicIo::AutoPtr io(new DescriptorIo(std::move(fd), path, static_cast<std::uint64_t>(st.st_size), shrunk));
        auto image = Exiv2::ImageFactory::open(io);
        // shrunk is tested after each library step that reads, and in both handlers, so a
        // shortened file is reported as such rather than as the library's own error.
        if (shrunk) return fail(kShrunk);
        if (!image.get()) return fail("The file contains no image data");
        if (!supported_container(image->imageType())) return fail("The file is not a JPEG, TIFF, PNG, WebP or HEIF image");
        image->readMetadata();
        if (shrunk) return fail(kShrunk);
        const Exiv2::ExifData& data = image->exifData();
        if (data.empty()) return fail("No EXIF data found in the file");
        std::map<std::string, std::string> found;
        for (const auto& key : keys)
            if (auto it = data.findKey(Exiv2::ExifKey(key)); it != data.end()) found.emplace(key, it->toString());
        return found;
    } catch (const std::exception& e) {
        return fail(shrunk ? kShrunk : e.what());
    } catch (...) {
        return fail(shrunk ? kShrunk : "The EXIF data could not be read");
    }
}

std::optional<std::string> iso_date_time(const std::string& exif_text) {
    std::string s = exif_text;
    while (!s.empty() && (s.back() == '\0' || s.back() == ' ')) s.pop_back();
    // Expects exactly YYYY:MM:DD HH:MM:SS, with the colons and the space at fixed places and
    // digits everywhere else.
    if (s.size() != 19 || s[4] != ':' || s[7] != ':' || s[10] != ' ' || s[13] != ':' || s[16] != ':') return std::nullopt;
    if (!digits(s, 0, 4) || !digits(s, 5, 2) || !digits(s, 8, 2) || !digits(s, 11, 2) || !digits(s, 14, 2) ||
        !digits(s, 17, 2))
        return std::nullopt;
    // The two date colons become dashes and the time is kept after its space, so YYYY:MM:DD
    // HH:MM:SS becomes YYYY-MM-DD HH:MM:SS.
    return s.substr(0, 4) + "-" + s.substr(5, 2) + "-" + s.substr(8, 2) + s.substr(10);
}

}  // namespace project::thelib::exif
