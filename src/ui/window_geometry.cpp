/*
 * Remembers where windows stood and puts them back on a visible part of the screens. Places are
 * kept in the settings as text such as "800x600+100+50", parsed into a GeomRect, checked against
 * the screens and moved or shrunk to fit. apply_saved_geometry restores size and position, while
 * floor_position and apply_floor_geometry reuse just the position and take the size from the
 * window. An event filter writes the place back under the same name when the window hides.
 * Settings errors are logged, and a failed read counts as no entry.
 */
#include "ui/window_geometry.h"

#include <QEvent>
#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <charconv>

#include "common/text.h"
#include "core/log/logger.h"
#include "core/settings/settings_store.h"
#include "platform/window_front.h"

namespace quillet::ui {

namespace {

// Six digits keep a value at 999999 or less, which fits an int with room for the sums made later.
constexpr std::size_t kMaxDigits = 6;

std::string normalise_geometry_text(std::string_view text) {
  std::string out = trim(text);
  // Turns "800x600+-1920+10" into "800x600-1920+10", so that read_signed meets one sign per
  // number.
  for (std::size_t at = out.find("+-"); at != std::string::npos; at = out.find("+-", at)) out.erase(at, 1);
  return out;
}

// Reads digits at `pos` (at most kMaxDigits) and advances; absent when there are none or too many.
std::optional<int> read_number(std::string_view text, std::size_t& pos) {
  const std::size_t start = pos;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
  const std::size_t length = pos - start;
  if (length == 0 || length > kMaxDigits) return std::nullopt;
  int value = 0;
  std::from_chars(text.data() + start, text.data() + pos, value);
  return value;
}

std::optional<int> read_signed(std::string_view text, std::size_t& pos) {
  // The sign is required, as it is what separates the position from the size and x from y.
  if (pos >= text.size() || (text[pos] != '+' && text[pos] != '-')) return std::nullopt;
  const bool negative = text[pos++] == '-';
  auto value = read_number(text, pos);
  if (!value) return std::nullopt;
  return negative ? -*value : *value;
}

Json map_setting(const std::string& key) {
  try {
    Json map = load_settings().value(key, Json::object());
    // Callers get an object in each case, so they can search it or add to it without checking.
    return map.is_object() ? map : Json::object();
  } catch (...) {
    log_swallowed_exception("window settings read failed");
    return Json::object();
  }
}

void set_map_entry(const std::string& key, const std::string& name, const std::string& value) {
  try {
    // The map is read, changed and handed back whole, so the entries of other windows travel with
    // the new one.
    Json map = map_setting(key);
    map[name] = value;
    update_settings(Json{{key, map}});
  } catch (...) {
    log_swallowed_exception("window settings write failed");
  }
}

GeomRect to_geom(const QRect& r) { return GeomRect{r.x(), r.y(), r.width(), r.height()}; }

class GeometryKeeper : public QObject {
 public:
  GeometryKeeper(QWidget* window, std::string name) : QObject(window), name_(std::move(name)) {
    // The window is the keeper's parent and deletes it, so nobody else has to hold or free it.
    window->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* window = qobject_cast<QWidget*>(watched);
    // A minimised window is skipped, so its place is not stored. x() and y() include the frame as
    // move() does, and width() and height() leave it out as resize() does, so the stored text
    // restores the same place.
    if (window && event->type() == QEvent::Hide && !window->isMinimized())
      set_window_geometry(name_,
                          format_geometry(GeomRect{window->x(), window->y(), window->width(), window->height()}));
    return false;
  }

 private:
  std::string name_;
};

}  // namespace

std::optional<GeomRect> parse_geom_xywh(std::string_view raw) {
  // "800x600-1920+10" gives x -1920, y 10, w 800, h 600. Text left over after y, a zero size or a
  // missing part makes the whole text invalid.
  const std::string text = normalise_geometry_text(raw);
  std::size_t pos = 0;
  auto w = read_number(text, pos);
  if (!w || pos >= text.size() || text[pos] != 'x') return std::nullopt;
  ++pos;
  auto h = read_number(text, pos);
  if (!h) return std::nullopt;
  auto x = read_signed(text, pos);
  auto y = x ? read_signed(text, pos) : std::nullopt;
  if (!y || pos != text.size() || *w <= 0 || *h <= 0) return std::nullopt;
  return GeomRect{*x, *y, *w, *h};
}

std::string format_geometry(const GeomRect& r) {
  // Zero and positive values get a "+", because parse_geom_xywh does not accept a position without
  // a sign.
  auto signed_text = [](int v) { return (v < 0 ? "-" : "+") + std::to_string(v < 0 ? -static_cast<long>(v) : v); };
  return std::to_string(r.w) + "x" + std::to_string(r.h) + signed_text(r.x) + signed_text(r.y);
}

bool is_off_screen(const GeomRect& r, const std::optional<GeomRect>& vs, int margin) {
  // With no known screen nothing counts as off screen, so saved places are kept.
  if (!vs || vs->w <= 0 || vs->h <= 0) return false;
  const long left = vs->x, top = vs->y, right = static_cast<long>(vs->x) + vs->w,
             bottom = static_cast<long>(vs->y) + vs->h;
  // Being out on one side is enough. On a screen from 0 to 1920 with a margin of 40, a window at x
  // 1880 is off and one at 1879 is not.
  return static_cast<long>(r.x) + r.w <= left + margin || r.x >= right - margin ||
         static_cast<long>(r.y) + r.h <= top + margin || r.y >= bottom - margin;
}

bool is_off_screen(std::string_view geometry, const std::optional<GeomRect>& vs, int margin) {
  auto rect = parse_geom_xywh(geometry);
  // Text that does not parse gives false, so callers must check for that themselves.
  return rect && is_off_screen(*rect, vs, margin);
}

GeomRect clamp_position(GeomRect r, const GeomRect& area) {
  const int w = std::max(1, r.w), h = std::max(1, r.h);
  // The inner max keeps the upper bound from falling below the lower one, as std::clamp requires;
  // a window wider than the area then starts at its left edge. In an area of 1920 from 0, a width
  // of 800 at x 1500 moves to 1120.
  r.x = std::clamp(r.x, area.x, std::max(area.x, area.x + area.w - w));
  r.y = std::clamp(r.y, area.y, std::max(area.y, area.y + area.h - h));
  return r;
}

GeomRect fit_to_area(const GeomRect& saved, int default_w, int default_h, const GeomRect& area) {
  GeomRect rect = saved;
  // One side too large resets both: 2500x700 in an area of 1920x1040 with a default of 900x600
  // becomes 900x600.
  if (rect.w > area.w || rect.h > area.h) {
    rect.w = std::min(default_w, area.w);
    rect.h = std::min(default_h, area.h);
  }
  return clamp_position(rect, area);
}

GeomRect beside_chat(const std::optional<GeomRect>& chat, int w, int h, const GeomRect& area) {
  constexpr int kGap = 8;
  // The right edge of the area is the place used without a chat window, or when neither side of it
  // has room.
  GeomRect rect{area.x + area.w - w, area.y + (area.h - h) / 2, w, h};
  if (chat) {
    rect.y = chat->y + (chat->h - h) / 2;
    // The right side is tried first. A chat at x 200, 1000 wide, and a dialog of 500 end at 1708,
    // which fits in 1920, so x is 1208. A dialog of 800 would end at 2008 and start at -608 on the
    // left, so it stays at the area's right edge, x 1120.
    const long right_end = static_cast<long>(chat->x) + chat->w + kGap + w;
    if (right_end <= static_cast<long>(area.x) + area.w)
      rect.x = chat->x + chat->w + kGap;
    else if (chat->x - kGap - w >= area.x)
      rect.x = chat->x - kGap - w;
  }
  return clamp_position(rect, area);
}

GeomRect centred_in(const GeomRect& a, int w, int h) {
  // A window larger than the area starts at its top left corner instead of at a negative offset.
  return GeomRect{a.x + std::max(0, (a.w - w) / 2), a.y + std::max(0, (a.h - h) / 2), w, h};
}

std::optional<std::string> get_window_geometry(const std::string& name) {
  const Json map = map_setting("WINDOW_GEOMETRIES");
  auto it = map.find(name);
  if (it == map.end() || !it->is_string()) return std::nullopt;
  const std::string text = normalise_geometry_text(it->get<std::string>());
  // Unusable text is reported as no entry, so callers fall back to their default.
  if (!parse_geom_xywh(text)) return std::nullopt;
  return text;
}

void set_window_geometry(const std::string& name, const std::string& geometry) {
  set_map_entry("WINDOW_GEOMETRIES", name, normalise_geometry_text(geometry));
}

std::optional<std::string> get_window_state(const std::string& name) {
  const Json map = map_setting("WINDOW_STATES");
  auto it = map.find(name);
  if (it == map.end() || !it->is_string()) return std::nullopt;
  const std::string state = ascii_lower(trim(it->get<std::string>()));
  // Other words read as absent here, while set_window_state stores them as "normal".
  if (state == "normal" || state == "maximized" || state == "zoomed") return state;
  return std::nullopt;
}

void set_window_state(const std::string& name, const std::string& state) {
  std::string value = ascii_lower(trim(state));
  if (value != "maximized" && value != "zoomed") value = "normal";
  set_map_entry("WINDOW_STATES", name, value);
}

std::optional<GeomRect> virtual_screen() {
  QRect all;
  // The bounding box of the screens: it can start at negative coordinates, and gaps between
  // screens of different sizes count as inside.
  for (QScreen* screen : QGuiApplication::screens()) all = all.united(screen->geometry());
  if (all.isEmpty()) return std::nullopt;
  return to_geom(all);
}

std::optional<GeomRect> primary_work_area() {
  QScreen* primary = QGuiApplication::primaryScreen();
  if (!primary) return std::nullopt;
  const QRect area = primary->availableGeometry();
  return area.isEmpty() ? std::nullopt : std::optional<GeomRect>(to_geom(area));
}

std::optional<GeomRect> work_area_for(const GeomRect& rect) {
  // The centre decides which screen a window belongs to; if it lies on none, the primary screen is
  // used.
  const QPoint centre(rect.x + rect.w / 2, rect.y + rect.h / 2);
  if (QScreen* screen = QGuiApplication::screenAt(centre)) {
    const QRect area = screen->availableGeometry();
    if (!area.isEmpty()) return to_geom(area);
  }
  return primary_work_area();
}

GeomRect default_geom_primary_center(int w, int h) {
  if (auto area = primary_work_area()) return centred_in(*area, w, h);
  return GeomRect{0, 0, w, h};
}

void sanitize_saved_geom_or_reset(const std::string& name, const GeomRect& default_geometry) {
  auto saved = get_window_geometry(name);
  // Replaces the stored entry itself, so later reads get the default place too.
  if (saved && is_off_screen(*saved, virtual_screen())) set_window_geometry(name, format_geometry(default_geometry));
}

void set_window_pos_abs(QWidget* window, int x, int y) {
  if (!window) return;
  window->move(x, y);
  // winId() would create the native window if there were none, so the platform call waits until it
  // exists.
  if (window->testAttribute(Qt::WA_WState_Created))
    platform::move_window_absolute(static_cast<platform::NativeWindow>(window->winId()), x, y);
}

std::string apply_saved_geometry(QWidget* window, const std::string& name, const std::string& default_geometry) {
  window->hide();
  std::string used = get_window_geometry(name).value_or(default_geometry);
  auto rect = parse_geom_xywh(used);
  // An unreadable place and one off the screens both lead to the default. If that does not parse
  // either, the window is shown without being moved.
  if (!rect || is_off_screen(*rect, virtual_screen())) {
    used = default_geometry;
    rect = parse_geom_xywh(used);
  }
  if (rect) {
    const auto fallback = parse_geom_xywh(default_geometry).value_or(*rect);
    if (auto area = work_area_for(*rect)) *rect = fit_to_area(*rect, fallback.w, fallback.h, *area);
    used = format_geometry(*rect);
    // The rectangle is copied because the second run comes after this function has returned.
    auto apply = [window, r = *rect] {
      window->resize(r.w, r.h);
      set_window_pos_abs(window, r.x, r.y);
    };
    apply();
    // Applied again 80 ms later, after the window is shown. With the window as context, the timer
    // does nothing if the window is gone by then.
    QTimer::singleShot(80, window, apply);
  }
  window->show();
  return used;
}

std::optional<GeomRect> chat_window_rect() {
  try {
    auto saved = get_window_geometry("chrome_main");
    auto rect = saved ? parse_geom_xywh(*saved) : std::nullopt;
    // A chat place that is off the screens counts as unknown, so no dialog is put beside it.
    if (rect && !is_off_screen(*rect, virtual_screen())) return rect;
  } catch (...) {
    log_swallowed_exception("chat window place unreadable");
  }
  return std::nullopt;
}

namespace {

bool overlaps(const GeomRect& a, const GeomRect& b) {
  // Rectangles that merely touch do not overlap: one that ends at x 100 and one that starts there
  // are apart.
  return QRect(a.x, a.y, a.w, a.h).intersects(QRect(b.x, b.y, b.w, b.h));
}

}  // namespace

// Picks the default place first, then prefers the remembered position with the size given here;
// the stored size is ignored. An error on the way is logged and leaves the best place found so
// far.
GeomRect floor_position(const std::string& name, int w, int h, DefaultPlace place) {
  const GeomRect centred = default_geom_primary_center(w, h);
  const std::optional<GeomRect> chat = place == DefaultPlace::beside_chat ? chat_window_rect() : std::nullopt;
  GeomRect rect = centred;
  if (place == DefaultPlace::beside_chat)
    if (auto area = primary_work_area())
      rect = beside_chat(chat, w, h, chat ? work_area_for(*chat).value_or(*area) : *area);
  try {
    // Runs before the read below, so an entry that was off the screens comes back as the centred
    // place.
    sanitize_saved_geom_or_reset(name, centred);
    if (auto saved = get_window_geometry(name)) {
      auto parsed = parse_geom_xywh(*saved);
      if (parsed && !is_off_screen(*parsed, virtual_screen())) {
        const GeomRect remembered{parsed->x, parsed->y, w, h};
        // A place remembered from another window of the save flow stays, unless it covers the chat.
        if (!(chat && overlaps(remembered, *chat))) rect = remembered;
      }
    }
    // Passing w and h as the default means that a dialog too large for the area is cut down to it.
    if (auto area = work_area_for(rect)) rect = fit_to_area(rect, w, h, *area);
  } catch (...) {
    log_swallowed_exception("dialog placement failed");
  }
  return rect;
}

GeomRect apply_floor_geometry(QWidget* window, const std::string& name, int fallback_w, int fallback_h,
                              DefaultPlace place) {
  // Takes the largest of the three sizes in each direction; the fallback applies if a side is
  // still below 1.
  QSize size = window->sizeHint().expandedTo(window->minimumSizeHint()).expandedTo(window->minimumSize());
  if (size.width() < 1 || size.height() < 1) size = QSize(fallback_w, fallback_h);
  const GeomRect rect = floor_position(name, size.width(), size.height(), place);
  window->resize(rect.w, rect.h);
  set_window_pos_abs(window, rect.x, rect.y);
  remember_geometry_on_hide(window, name);
  return rect;
}

void remember_geometry_on_hide(QWidget* window, const std::string& name) {
  // Each call adds another keeper, so one call per window is enough.
  if (window) new GeometryKeeper(window, name);
}

}  // namespace quillet::ui
