#pragma once
// The start-up quiet period and the Chrome window placement recorded at exit.
#include <optional>
#include <string>

#include "platform/window_placement.h"

namespace quillet {

using platform::WindowPlacement;

/// @brief STARTUP_SILENCE_SECONDS (default 5) read from the environment; a bad value gives 5.
double startup_silence_seconds();
/// @brief True during the first startup_silence_seconds() after the process started.
bool in_startup_silence();

/// @brief The restored rectangle and state of the main Chrome window of the profile folder
/// (default: the configured one); absent when none is found or on failure.
std::optional<WindowPlacement> get_chrome_window_placement(
    const std::optional<std::string>& user_data_dir = std::nullopt);

}  // namespace quillet
