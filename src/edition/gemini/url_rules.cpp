/*
 * Sorts page addresses by prefix and path text, and remembers the last restorable one in memory
 * and in the settings. sync routes a visited address: a restorable one is persisted, another of
 * the same service clears the memory, and a foreign or blank one changes nothing. The operations
 * share one mutex-guarded cache. Failures to load or store settings are logged, not thrown.
 */
#include "edition/gemini/url_rules.h"

#include <mutex>

#include "common/env.h"
#include "common/text.h"
#include "core/log/logger.h"
#include "core/settings/settings_store.h"

namespace quillet::gemini {

namespace {
constexpr const char* kLastUrlKey = "LAST_URL";

// For comparison only; persist stores the trimmed address with its case intact.
std::string normalized(const std::string& url) { return ascii_lower(trim(url)); }
}  // namespace

bool is_gemini_family_url(const std::string& url) { return starts_with(normalized(url), kServiceOrigin); }

// The service's start page fails here for lack of "/app/", so sync clears on it.
bool is_restorable_gemini_url(const std::string& url) {
  const std::string lower = normalized(url);
  return !lower.empty() && starts_with(lower, kServiceOrigin) && lower.find("/app/") != std::string::npos;
}

bool is_temporary_chat_url(const std::string&) { return false; }

ChatKind gemini_chat_kind(const std::string& url) {
  const std::string lower = ascii_lower(url);
  return ChatKind{lower.find("/gg/") != std::string::npos, lower.find("/code/") != std::string::npos};
}

SettingsAccess settings_store_access() {
  return SettingsAccess{[] { return load_settings(); }, [](const Json& changes) { update_settings(changes); }};
}

LastUrlOps make_last_url_ops(std::shared_ptr<GeminiAppRuntime> runtime, const UrlPredicate& restorable,
                             const UrlPredicate& family, const SettingsAccess& settings) {
  struct Cache {
    std::shared_ptr<GeminiAppRuntime> runtime;
    std::mutex mutex;
  };
  auto cache = std::make_shared<Cache>();
  cache->runtime = std::move(runtime);
  auto update = [settings](const std::string& value) {
    try {
      settings.update(Json{{kLastUrlKey, value}});
    } catch (...) {
      log_swallowed_exception("last url not stored");
    }
  };
  LastUrlOps ops;
  ops.persist = [cache, restorable, update](const std::string& raw) {
    const std::string url = trim(raw);
    if (!restorable(url)) return;
    {
      std::lock_guard lock(cache->mutex);
      // An unchanged address ends here, sparing a settings write on repeated calls.
      if (url == cache->runtime->last_url_cache) return;
      cache->runtime->last_url_cache = url;
    }
    // Runs after the lock is released, so a slow write does not block other callers.
    update(url);
  };
  ops.clear = [cache, settings, update] {
    std::string current;
    {
      std::lock_guard lock(cache->mutex);
      current = cache->runtime->last_url_cache;
    }
    // With an empty cache, as after a restart, the settings and then the environment tell whether
    // anything needs clearing.
    if (current.empty()) {
      try {
        const Json doc = settings.load();
        if (auto it = doc.find(kLastUrlKey); it != doc.end() && it->is_string()) current = trim(it->get<std::string>());
      } catch (...) {
        log_swallowed_exception("last url not read");
      }
    }
    if (current.empty()) current = trim(get_env(kLastUrlKey).value_or(""));
    if (current.empty()) return;
    {
      std::lock_guard lock(cache->mutex);
      cache->runtime->last_url_cache.clear();
    }
    set_env(kLastUrlKey, "");
    update("");
  };
  // Holds copies of both operations, so it stays valid after ops is returned.
  ops.sync = [restorable, family, persist = ops.persist, clear = ops.clear](const std::string& raw) {
    const std::string url = trim(raw);
    if (url.empty()) return;
    if (restorable(url))
      persist(url);
    else if (family(url))
      clear();
  };
  return ops;
}

}  // namespace quillet::gemini
