/*
 * Builds the JSON object of settings-page links and emoji hosts. Each value is the environment
 * variable of that name when it is set and non-empty, else the address fixed by the build. The two
 * group images are stored as paths and turned into full addresses on the release server, which is
 * validated first.
 */
#include "shell/links.h"

#include <cstdlib>

#include "app/release.h"
#include "thelib/text/log.h"

#if !defined(QUILLMARSH_DOWNLOAD_PAGE) || !defined(QUILLMARSH_FEEDBACK_BOARD) ||  \
    !defined(QUILLMARSH_CONTACT_EMAIL) || !defined(QUILLMARSH_COMMUNITY_GROUP) || \
    !defined(QUILLMARSH_WECHAT_GROUP_IMAGE) || !defined(QUILLMARSH_QQ_GROUP_IMAGE) ||   \
    !defined(QUILLMARSH_EMOJI_CDN_TWEMOJI) || !defined(QUILLMARSH_EMOJI_CDN) ||          \
    !defined(QUILLMARSH_EMOJI_FLUENT_OWNER)
#error "the build defines the settings page's addresses and the emoji hosts"
#endif

namespace project::shell::links {

namespace {

constexpr std::string_view kTarget = "project::shell::links";

// An empty variable counts as unset, so exporting it as an empty string keeps the build's address.
std::string env_or(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return (v && *v) ? std::string(v) : std::string(fallback);
}

std::string on_server(const std::string& server, std::string path) {
    // Without a server or without a path the entry is the empty string.
    if (server.empty() || path.empty()) return "";
    if (!path.starts_with('/')) path.insert(0, "/");
    return server + path;
}

}  // namespace

thelib::json::Json from_env() {
    // The release server comes from its own environment variable or build default. If it fails the
    // check, only the two image links become empty; every other link is still filled.
    auto server = app::release::check_server(env_or(app::release::kServerEnv, QUILLMARSH_RELEASE_SERVER));
    if (!server) log::warn(kTarget, "community group images not offered: {}", server.error());
    const std::string base = server ? *server : "";
    thelib::json::Json links = thelib::json::Json::object();
    links["download_page"] = env_or(kDownloadPageEnv, QUILLMARSH_DOWNLOAD_PAGE);
    links["feedback_board"] = env_or(kFeedbackBoardEnv, QUILLMARSH_FEEDBACK_BOARD);
    links["contact_email"] = env_or(kContactEmailEnv, QUILLMARSH_CONTACT_EMAIL);
    links["community_group"] = env_or(kCommunityGroupEnv, QUILLMARSH_COMMUNITY_GROUP);
    links["wechat_group_image"] = on_server(base, env_or(kWechatGroupImageEnv, QUILLMARSH_WECHAT_GROUP_IMAGE));
    links["qq_group_image"] = on_server(base, env_or(kQqGroupImageEnv, QUILLMARSH_QQ_GROUP_IMAGE));
    links["emoji_cdn_twemoji"] = env_or(kEmojiCdnTwemojiEnv, QUILLMARSH_EMOJI_CDN_TWEMOJI);
    links["emoji_cdn"] = env_or(kEmojiCdnEnv, QUILLMARSH_EMOJI_CDN);
    links["emoji_fluent_owner"] = env_or(kEmojiFluentOwnerEnv, QUILLMARSH_EMOJI_FLUENT_OWNER);
    return links;
}

}  // namespace project::shell::links
