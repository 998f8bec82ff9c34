#include "thelib/image/exif.h"

#include <mutex>

// The library's headers still name std::auto_ptr.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#include <exiv2/webpimage.hpp>
#include <exiv2/bmffimage.hpp>
#pragma GCC diagnostic pop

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
        Exiv2::enableBMFF(true);
    });
}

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

// The file's bytes, read once through the toolkit so that a FIFO or a device
// is refused instead of blocking the caller. The library reads the copy: a
// mapped file that another process cuts short would take the process down.
Result<std::string> read_bytes(const std::string& path) {
    TRY(file_stat::usable(path));
    return file_io::read_file(path);
}

bool digits(const std::string& s, std::size_t at, std::size_t n) {
    for (std::size_t i = at; i < at + n; ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

}  // namespace

Result<std::map<std::string, std::string>> read_tags(const std::string& path, const std::vector<std::string>& keys) {
    auto bytes = read_bytes(path);
    if (!bytes) return fail(bytes.error());
    quiet_library();
    try {
        static const Exiv2::byte kNone = 0;
        const auto* held = bytes->empty() ? &kNone : reinterpret_cast<const Exiv2::byte*>(bytes->data());
        auto image = Exiv2::ImageFactory::open(held, static_cast<long>(bytes->size()));
        if (!image.get()) return fail("The file contains no image data");
        if (!supported_container(image->imageType())) return fail("The file is not a JPEG, TIFF, PNG, WebP or HEIF image");
        image->readMetadata();
        const Exiv2::ExifData& data = image->exifData();
        if (data.empty()) return fail("No EXIF data found in the file");
        std::map<std::string, std::string> found;
        for (const auto& key : keys)
            if (auto it = data.findKey(Exiv2::ExifKey(key)); it != data.end()) found.emplace(key, it->toString());
        return found;
    } catch (const std::exception& e) {
        return fail(e.what());
    } catch (...) {
        return fail("The EXIF data could not be read");
    }
}

std::optional<std::string> iso_date_time(const std::string& exif_text) {
    std::string s = exif_text;
    while (!s.empty() && (s.back() == '\0' || s.back() == ' ')) s.pop_back();
    if (s.size() != 19 || s[4] != ':' || s[7] != ':' || s[10] != ' ' || s[13] != ':' || s[16] != ':') return std::nullopt;
    if (!digits(s, 0, 4) || !digits(s, 5, 2) || !digits(s, 8, 2) || !digits(s, 11, 2) || !digits(s, 14, 2) ||
        !digits(s, 17, 2))
        return std::nullopt;
    return s.substr(0, 4) + "-" + s.substr(5, 2) + "-" + s.substr(8, 2) + s.substr(10);
}

}  // namespace project::thelib::exif
