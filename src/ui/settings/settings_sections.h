#pragma once
// The sections of the settings window, in the order the window shows them. Each builder places its
// widgets from the context's next row on, registers what apply, cancel and the language switch need,
// and answers the next free row.
#include "ui/settings/settings_context.h"

class QPushButton;

namespace quillet::ui {

int build_language_section(SettingsContext& ctx);
int build_appearance_section(SettingsContext& ctx);
int build_save_location_section(SettingsContext& ctx);
int build_output_formats_section(SettingsContext& ctx);
int build_quick_toggles_section(SettingsContext& ctx);
int build_auto_recovery_section(SettingsContext& ctx);
int build_title_settings_section(SettingsContext& ctx, bool include_project);
int build_body_header_section(SettingsContext& ctx);
int build_advanced_section(SettingsContext& ctx);
int build_update_section(SettingsContext& ctx);

/// @brief The output details dialog (one at a time; a second call raises it).
QWidget* open_output_details_dialog(SettingsContext& ctx);
/// @brief The auto-recovery details dialog (one at a time).
QWidget* open_recovery_details_dialog(SettingsContext& ctx);
/// @brief The date and time pattern dialog of the title section (one at a time).
QWidget* open_title_details_dialog(SettingsContext& ctx);

// ---- Controls several sections share ----------------------------------------------------------

/// @brief A "Browse…" button 14 characters wide, relabelled on a language switch.
QPushButton* make_browse_button(SettingsContext& ctx, QWidget* parent);
/// @brief A reset button with the reset label, relabelled on a language switch.
QPushButton* make_reset_button(SettingsContext& ctx, QWidget* parent);
/// @brief The folder chooser titled `settings.select_save_dir`; absent when cancelled.
std::optional<std::string> choose_folder_for(SettingsContext& ctx, const std::string& start);

/// @brief The values of the sections as apply writes them and the unsaved-change check compares them.
Json collect_section_state(const SettingsContext& ctx);

}  // namespace quillet::ui
