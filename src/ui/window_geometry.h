#pragma once
// Remembered window positions: the geometry texts of WINDOW_GEOMETRIES ("WxH+X+Y", signed X and
// Y), the window states of WINDOW_STATES, and placing a dialog at its remembered position when
// that still lies on a connected screen.
#include <optional>
#include <string>
#include <string_view>

class QWidget;

namespace quillet::ui {

struct GeomRect {
  int x = 0;
  int y = 0;
  int w = 0;
  int h = 0;
  bool operator==(const GeomRect&) const = default;
};

/// @brief x, y, width and height of a geometry text; "+-" reads as "-" (older files). Absent for
/// anything else than digits "x" digits sign digits sign digits, for sizes of 0 and for numbers
/// of more than six digits.
std::optional<GeomRect> parse_geom_xywh(std::string_view text);
/// @brief "WxH+X+Y" / "WxH-X-Y".
std::string format_geometry(const GeomRect& rect);
/// @brief Whether the rectangle lies (all but `margin` pixels) outside the virtual screen; an
/// unknown screen never makes a rectangle off screen.
bool is_off_screen(const GeomRect& rect, const std::optional<GeomRect>& virtual_screen, int margin = 20);
/// @brief Unparsable text is not off screen (it is treated as absent elsewhere).
bool is_off_screen(std::string_view geometry, const std::optional<GeomRect>& virtual_screen, int margin = 20);
/// @brief The position moved so that the rectangle lies inside `area` as far as its size allows.
GeomRect clamp_position(GeomRect rect, const GeomRect& area);
/// @brief A remembered rectangle made to fit the work area: its size when that fits, else the
/// default size (no larger than the area) at its place; then moved inside the area, so that no
/// part of the window (its buttons at the bottom) is out of reach.
GeomRect fit_to_area(const GeomRect& saved, int default_w, int default_h, const GeomRect& area);
/// @brief Where a w x h window the person keeps open while reading or scrolling the chat goes:
/// right of the chat window when it fits there, else left of it, else at the work area's right
/// edge (also when the chat window's place is unknown); vertically centred on the chat window,
/// else on the work area; always inside the work area.
GeomRect beside_chat(const std::optional<GeomRect>& chat, int w, int h, const GeomRect& work_area);
/// @brief A w x h rectangle centred in the work area.
GeomRect centred_in(const GeomRect& work_area, int w, int h);

/// @brief The valid geometry text stored for the window name, normalised and trimmed; else absent.
std::optional<std::string> get_window_geometry(const std::string& name);
/// @brief Replaces one entry of WINDOW_GEOMETRIES; failures are logged and ignored.
void set_window_geometry(const std::string& name, const std::string& geometry);
/// @brief "normal", "maximized" or "zoomed"; else absent.
std::optional<std::string> get_window_state(const std::string& name);
/// @brief Any state other than the three is stored as "normal".
void set_window_state(const std::string& name, const std::string& state);

/// @brief The union of all connected screens; absent without screens.
std::optional<GeomRect> virtual_screen();
/// @brief The primary screen's available area (without task bars); absent without screens.
std::optional<GeomRect> primary_work_area();
/// @brief The available area (without task bars) of the screen holding the rectangle's centre,
/// else the primary one; absent without screens.
std::optional<GeomRect> work_area_for(const GeomRect& rect);
/// @brief The default position of a w x h window: centred in the primary work area.
GeomRect default_geom_primary_center(int w, int h);
/// @brief Replaces a stored geometry that lies off every screen by the centred default.
void sanitize_saved_geom_or_reset(const std::string& name, const GeomRect& default_geometry);
/// @brief Moves a top-level window to absolute screen coordinates (also left of or above the
/// primary screen).
void set_window_pos_abs(QWidget* window, int x, int y);

/// @brief Full size and position for resizable windows: the geometry remembered under `name`, else
/// `default_geometry` (also when the remembered one is unreadable or off every screen); applied, again
/// 80 ms later (window managers may move a window while it maps), and shown. Answers the geometry used.
std::string apply_saved_geometry(QWidget* window, const std::string& name, const std::string& default_geometry);
/// @brief The chat window's last recorded rectangle (`chrome_main`), when there is one on screen.
std::optional<GeomRect> chat_window_rect();

/// @brief Where a dialog goes when no remembered position applies.
enum class DefaultPlace {
  centred,      // the middle of the primary work area
  beside_chat,  // capture and title windows: off the conversation (`beside_chat`); a remembered
                // position over the known chat window gives way to it too
};
/// @brief Content-fit size (the fallback only when the layout asks for nothing), at the position
/// remembered under `name` when it is on screen, else at the default place; the position is
/// stored again whenever the window is hidden. Answers the rectangle used.
GeomRect apply_floor_geometry(QWidget* window, const std::string& name, int fallback_w, int fallback_h,
                              DefaultPlace place = DefaultPlace::centred);
/// @brief The position for a w x h dialog of `name`: as `apply_floor_geometry` places it.
GeomRect floor_position(const std::string& name, int w, int h, DefaultPlace place);
/// @brief Stores the window's position and size under `name` each time it is hidden.
void remember_geometry_on_hide(QWidget* window, const std::string& name);

}  // namespace quillet::ui
