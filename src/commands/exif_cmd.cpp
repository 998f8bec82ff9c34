/*
 * Implements "file.exif.get": reads the DateTimeOriginal EXIF tag of the file named by input_file
 * or file, and answers it under each requested tag name.
 */
#include "commands/exif_cmd.h"

#include "commands/registry.h"
#include "commands/utils.h"
#include "thelib/image/exif.h"

namespace project::commands::exif_cmd {

Result<CommandResult> get_tags(const Json& params) {
    auto path = utils::get_string_val_from_params({"input_file", "file"}, params);
    if (!path) return fail(path.error());
    const Json* tags = utils::find_param(params, "tags");
    if (!tags || !tags->is_array()) return fail("Missing tags parameter");

    // The file is read before the names are looked at.
    constexpr const char* kKey = "Exif.Photo.DateTimeOriginal";
    // Only this one key is read, whatever names were asked for.
    auto exif = thelib::exif::read_tags(*path, {kKey});
    if (!exif) return fail(exif.error());

    Json content = Json::object();
    for (const auto& tag : *tags) {
        if (!tag.is_string()) return fail("Invalid tag name");
        const std::string& name = tag.get_ref<const std::string&>();
        // Any other name fails the whole request, even after earlier names succeeded. An empty
        // tags array answers an empty object, but the file is still read.
        if (name != "DateTimeOriginal") return fail("Tag " + name + " not supported");
        auto raw = exif->find(kKey);
        // The tag being absent fails only when a name asks for it.
        if (raw == exif->end()) return fail("No DateTimeOriginal field found");
        // The ISO form is used when iso_date_time produces one, otherwise the text as stored.
        content[name] = thelib::exif::iso_date_time(raw->second).value_or(raw->second);
    }
    CommandResult result;
    result.content = std::move(content);
    return result;
}

namespace {

const registry::Group kActions("exif_cmd", {
    {"file.exif.get", get_tags},
});

}  // namespace

}  // namespace project::commands::exif_cmd
