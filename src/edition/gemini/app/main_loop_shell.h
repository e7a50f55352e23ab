#pragma once
// The edition's side of the main loop: its profile, the dispatcher, and the shutdown chain.
#include <atomic>
#include <functional>
#include <optional>
#include <string>

#include "edition/gemini/app/app_context.h"
#include "platform/window_placement.h"

namespace quillet::gemini {

struct MainLoopArgs {
  const std::atomic<bool>* stop_requested = nullptr;  // set from a signal handler: leave the loop
  std::function<void()> request_stop;                 // sets it from the program (the menu's Quit)
  bool desktop_presence = true;                       // the tray and the first-start window
};

/// @brief Builds the profile, the save services and the dispatcher and runs the loop; the shutdown
/// chain runs on every way out. An exception from a dispatched action is rethrown after the shutdown
/// chain.
void run_main_loop(GeminiAppContext& context, const MainLoopArgs& args);

/// @brief What the shutdown chain reads and writes; the defaults are the program's own.
struct ShutdownDeps {
  std::function<std::optional<platform::WindowPlacement>(const std::string& user_data_dir)> window_placement;
  std::function<void(const std::string& key, const std::string& geometry)> set_window_geometry;
  std::function<void(const std::string& key, const std::string& state)> set_window_state;
};

/// @brief Outside extension mode, records the Chrome window's final placement as `chrome_main`;
/// then stops the receiver (token file written, bridge-info file removed). Never throws.
void run_finally_chain(GeminiAppContext& context, const ShutdownDeps& deps = {});

}  // namespace quillet::gemini
