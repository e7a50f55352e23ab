#pragma once
// The program's presence on the desktop while it waits for the extension: the tray icon with its
// menu, and the first-start window when a person started the program by hand.
#include <functional>
#include <memory>

#include "edition/gemini/app/app_context.h"
#include "ui/first_start_window.h"
#include "ui/program_tray.h"

namespace quillet::gemini {

/// @brief What the menu and the first-start window need from the run.
struct DesktopPresenceDeps {
  /// Runs window work at the next main-loop pass (never inside a save, never beside another dialog).
  std::function<void(std::function<void()>)> post_to_main_loop;
  /// Ends the main loop through the shutdown chain.
  std::function<void()> request_stop;
  /// Whether the extension has posted anything in this run.
  std::function<bool()> extension_seen;
  /// The settings window (true when applied); empty: no Settings entry.
  std::function<bool()> show_settings;
};

/// @brief The menu entries of this run: save folder, import page, settings, about, quit (which
/// remembers the person's Quit so the extension does not start the program again on its own).
ui::ProgramMenuActions program_menu_actions(const GeminiAppContext& context, const DesktopPresenceDeps& deps);

/// @brief Writes this user's native-messaging host manifests for Chrome and Chromium naming the host
/// beside the program and the extension whose manifest lies in `extension_folder`.
ui::NativeHostRegistration register_native_host_beside_program(
    const std::filesystem::path& program_folder, const std::optional<std::filesystem::path>& extension_folder);

/// @brief Whether this start shows the first-start window: started by hand (not by the native host,
/// not for the import page), the set-up prompt not switched off, and the person has not asked to
/// stop seeing it.
bool should_show_first_start_window();

/// @brief Shows the tray where the desktop has one and, when `should_show_first_start_window`, the
/// first-start window (carrying the menu's entries when there is no tray). The answer keeps the
/// tray alive; drop it when the loop ends.
std::unique_ptr<ui::ProgramTray> start_desktop_presence(const GeminiAppContext& context,
                                                        const DesktopPresenceDeps& deps);

}  // namespace quillet::gemini
