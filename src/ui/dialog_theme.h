#pragma once
// The four colour themes of the dialogs ("flatly" light; "darkly", "cyborg", "superhero" dark) as
// Qt palettes plus one small style sheet each. Every text colour is chosen to reach 4.5:1 against
// the background it is drawn on.
#include <QColor>
#include <QPalette>
#include <QString>
#include <string>
#include <vector>

class QWidget;

namespace quillet::ui {

struct ThemeColors {
  QColor bg, fg;                  // window
  QColor input_bg, input_fg;      // entries, lists
  QColor select_bg, select_fg;    // selection, focus
  QColor button_bg, button_fg;    // ordinary buttons
  QColor primary_bg, primary_fg;  // the main action (Save, OK)
  QColor muted;                   // secondary text (counts, meta lines, previews)
  QColor warning;                 // fewer pictures captured than exist
  QColor link, link_hover;
  QColor border;
};

/// @brief The names offered, light first.
const std::vector<std::string>& theme_names();
/// @brief Whether the name is a dark theme ("solar", "superhero", "darkly", "vapor", "cyborg", or
/// anything containing "dark"; case ignored).
bool is_dark_theme(const std::string& name);
/// @brief The theme of the name; an unknown or empty name gives "flatly".
std::string effective_theme_name(const std::string& name);
/// @brief QUILLET_TTK_THEME from the environment, trimmed; "flatly" when empty or unknown.
std::string configured_theme_name();
ThemeColors theme_colors(const std::string& name);
QPalette theme_palette(const ThemeColors& colors);
QString theme_style_sheet(const ThemeColors& colors);

/// @brief WCAG 2 contrast ratio of two opaque colours (1 to 21).
double contrast_ratio(const QColor& a, const QColor& b);

/// @brief Palette and style sheet of the theme on one window and everything inside it.
void apply_theme(QWidget* window, const std::string& name);
/// @brief The configured theme on a new own-root window.
void apply_dialog_theme(QWidget* window);
/// @brief The theme on every open top-level window at once (the settings switch).
void apply_theme_to_all_windows(const std::string& name);
/// @brief The theme a window shows (its own, else the configured one).
std::string window_theme_name(const QWidget* window);

/// @brief Dynamic property values that the style sheets colour: set with `set_text_role`.
inline constexpr const char* kRoleProperty = "quilletRole";
/// @brief Marks a label "muted", "warning" or "heading", or a button "primary" or "link" (a
/// link-style button: hand cursor, link colour, hover colour).
void set_text_role(QWidget* widget, const char* role);

}  // namespace quillet::ui
