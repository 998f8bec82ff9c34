#pragma once
// The addresses the settings page offers (download page, feedback board,
// contact e-mail, community group) and the creator's emoji image hosts.
// Build settings with environment overrides.
#include <string>

#include "thelib/text/json.h"

namespace project::shell::links {

inline constexpr const char* kDownloadPageEnv = "QUILLMARSH_DOWNLOAD_PAGE";
inline constexpr const char* kFeedbackBoardEnv = "QUILLMARSH_FEEDBACK_BOARD";
inline constexpr const char* kContactEmailEnv = "QUILLMARSH_CONTACT_EMAIL";
inline constexpr const char* kCommunityGroupEnv = "QUILLMARSH_COMMUNITY_GROUP";
inline constexpr const char* kWechatGroupImageEnv = "QUILLMARSH_WECHAT_GROUP_IMAGE";
inline constexpr const char* kQqGroupImageEnv = "QUILLMARSH_QQ_GROUP_IMAGE";
inline constexpr const char* kEmojiCdnTwemojiEnv = "QUILLMARSH_EMOJI_CDN_TWEMOJI";
inline constexpr const char* kEmojiCdnEnv = "QUILLMARSH_EMOJI_CDN";
inline constexpr const char* kEmojiFluentOwnerEnv = "QUILLMARSH_EMOJI_FLUENT_OWNER";

// {contact_email, community_group, download_page ("{lang}" stands for the language),
// emoji_cdn, emoji_cdn_twemoji, emoji_fluent_owner, feedback_board, qq_group_image,
// wechat_group_image}. The two images are paths on
// the release server, answered as full addresses; "" when the server address is invalid.
thelib::json::Json from_env();

}  // namespace project::shell::links
