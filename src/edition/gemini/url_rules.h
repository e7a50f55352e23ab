#pragma once
// Which chat addresses the Gemini edition can reopen, and the last-URL memory kept in the settings.
#include <functional>
#include <memory>
#include <string>

#include "common/json.h"
#include "core/edition_profile/edition_profile.h"
#include "edition/gemini/app/runtime.h"

namespace quillet::gemini {

/// @brief The chat service's origin: scheme, host and the slash after it.
inline constexpr const char* kServiceOrigin = "https://gemini.google.com/";

/// @brief A conversation page that can be reopened: trimmed and lower-cased, starts with the origin and has "/app/".
bool is_restorable_gemini_url(const std::string& url);
/// @brief Any page of the chat service: trimmed and lower-cased, starts with the origin.
bool is_gemini_family_url(const std::string& url);
/// @brief Group chats live under "/gg/", coding workspaces under "/code/" (any case).
ChatKind gemini_chat_kind(const std::string& url);
/// @brief Temporary chats cannot be told from the address in this edition: always false.
bool is_temporary_chat_url(const std::string& url);

/// @brief Where the last-URL operations read and write the setting; the settings store by default.
struct SettingsAccess {
  std::function<Json()> load;
  std::function<void(const Json& changes)> update;
};
SettingsAccess settings_store_access();

struct LastUrlOps {
  std::function<void(const std::string& url)> persist;
  std::function<void()> clear;
  std::function<void(const std::string& url)> sync;
};

using UrlPredicate = std::function<bool(const std::string&)>;

/// @brief persist (url): a restorable URL different from the cached one is cached and written to LAST_URL.
/// clear (): forgets the cached, stored or environment LAST_URL. sync (url): persist a restorable URL,
/// clear on another page of the service, ignore any other site. Failures of the store are logged and ignored.
/// The runtime's `last_url_cache` is read and written only through these operations, under their own lock.
LastUrlOps make_last_url_ops(std::shared_ptr<GeminiAppRuntime> runtime,
                             const UrlPredicate& restorable = is_restorable_gemini_url,
                             const UrlPredicate& family = is_gemini_family_url,
                             const SettingsAccess& settings = settings_store_access());

}  // namespace quillet::gemini
