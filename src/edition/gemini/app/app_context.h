#pragma once
// The result of start-up: everything the main loop runs on.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/runtime/bridge_runtime.h"
#include "core/startup/extension_detection.h"
#include "edition/gemini/app/runtime.h"

namespace quillet {
class LocalReceiver;
class ExtensionBridgeState;
}  // namespace quillet

namespace quillet::gemini {

/// @brief What `bootstrap_early` leaves for the rest of start-up.
struct EarlyBootstrapContext {
  std::shared_ptr<LocalReceiver> receiver;  // absent when it failed to start
  std::vector<std::string> argv;
  bool is_maintenance = false;
  /// SAVE_DIRECTORY or the default save root, read before the settings reach the environment.
  std::filesystem::path default_save_dir;
  /// USER_AGENT, else CUSTOM_UA, read at the same moment; only written into the start-up log.
  std::string custom_ua;
  /// The Chrome profile coordinates (CHROME_USER_DATA_DIR, CHROME_PROFILE), read at the same moment.
  std::string user_data_dir;
  std::string profile_dir;
};

struct GeminiAppContext {
  std::shared_ptr<GeminiAppRuntime> runtime;
  std::shared_ptr<LocalReceiver> receiver;
  std::vector<std::string> argv;
  std::shared_ptr<ExtensionBridgeState> bridge_state;
  std::shared_ptr<BridgeRuntime> bridge_runtime;  // `tab_closed` ends the main loop
  BridgeWatch bridge_runtime_ctx;
  ExtensionContext ext_ctx;
  std::optional<std::filesystem::path> local_extension_dir;
  bool external_extension_mode = false;
  std::string external_extension_mode_reason;
  std::string user_data_dir;
  std::string profile_dir;
  std::filesystem::path default_save_dir;

  std::function<void(const std::string&)> persist_last_url;
  std::function<void(const std::string&)> sync_last_url_from_page;
  std::function<void()> refresh_runtime_bridge_state;
  std::function<bool(bool refresh, std::optional<double> max_age)> bridge_extension_runtime_ready;
  std::function<bool()> profile_has_installed_bridge_extension;
  std::function<void()> show_extension_setup_guide_if_needed;
};

}  // namespace quillet::gemini
