// Placeholder until the settings store lands.
#include "core/settings/settings_store.h"

#include "common/env.h"
#include "core/registry/tool_registry.h"
#include "platform/folders.h"

namespace quillet {

Json load_settings() { return Json::object(); }
void save_settings(const Json&) {}
Json update_settings(const Json&) { return load_settings(); }
std::optional<Json> apply_setting(const std::string&, const Json&) { return std::nullopt; }
std::string normalize_title_separator(const Json& value) { return value.is_string() ? value.get<std::string>() : ""; }
std::string translate_fs_chars(std::string_view text) { return std::string(text); }
std::filesystem::path data_dir() {
  auto base = platform::local_app_data_dir();
  return (base ? *base : platform::home_dir()) / tool_id();
}
bool is_test_mode() { return env_truthy("QUILLET_TEST_MODE"); }

}  // namespace quillet
