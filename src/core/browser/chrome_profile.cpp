/*
 * Works out the Chrome profile's folder and name afresh at each call, treating a blank setting as
 * unset.
 */
#include "core/browser/chrome_profile.h"

#include "common/env.h"
#include "common/text.h"
#include "core/registry/tool_registry.h"
#include "platform/folders.h"

namespace quillet {

namespace fs = std::filesystem;

fs::path default_chrome_user_data_dir() {
  const auto base = platform::local_app_data_dir();
  return (base ? *base : platform::home_dir()) / tool_id() / "chrome_user_data";
}

fs::path chrome_user_data_dir() {
  const std::string configured = trim(get_env_or("CHROME_USER_DATA_DIR", ""));
  // A configured folder is taken as written, with no tool subfolder added; a relative one resolves
  // against the current directory.
  return configured.empty() ? default_chrome_user_data_dir() : fs::path(configured);
}

std::string chrome_profile_dir() {
  const std::string configured = trim(get_env_or("CHROME_PROFILE", ""));
  return configured.empty() ? std::string("Default") : configured;
}

}  // namespace quillet
