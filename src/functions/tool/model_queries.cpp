// Hands the catalogue's queries to background removal, which lies below it.
#include "functions/tool/read.h"
#include "thelib/image_rmbg.h"

namespace project::functions::tool::read {

namespace {
const bool kProvided = thelib::image_rmbg::provide_tool_catalogue(&check_tool_available, &get_bin_path);
}

}  // namespace project::functions::tool::read
