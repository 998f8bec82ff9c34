#pragma once
// The EXIF block of an image file, read by libexiv2 from a container it
// recognises by content (JPEG, TIFF, PNG, WebP, HEIF/AVIF).
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "thelib/base/result.h"

namespace project::thelib::exif {

// The texts of the keys ("Exif.Photo.DateTimeOriginal") as the reader renders
// them; a key the file lacks is absent. Fails with the system's text when the
// file cannot be opened, and with the reader's text when it holds no EXIF
// data it can read.
Result<std::map<std::string, std::string>> read_tags(const std::string& path, const std::vector<std::string>& keys);

// "2024:03:05 14:07:09" as "2024-03-05 14:07:09"; nothing when the text is no date and time.
std::optional<std::string> iso_date_time(const std::string& exif_text);

}  // namespace project::thelib::exif
