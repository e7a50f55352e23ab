/*
 * Turns a theme name into colours, then into a palette and a style sheet, and puts both on a
 * window. Names are first reduced to one of the palette table's rows, so unknown input ends in the
 * first theme. apply_theme also sets the application's palette and style and records the theme on
 * the window as a property. That property is what window_theme_name reads and what
 * apply_theme_to_all_windows uses to pick the windows to restyle. Text roles are a second
 * property, matched by selectors in the style sheet.
 */
#include "ui/dialog_theme.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QProxyStyle>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <QWidget>
#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

#include "common/env.h"
#include "common/text.h"
#include "platform/window_front.h"

namespace quillet::ui {

namespace {

// Holds the reduced theme name, never the raw input. Its mere presence marks a window as themed.
constexpr const char* kThemeProperty = "quilletTheme";

// One row per theme, the colours in the order of ThemeColors: window, entries, selection, buttons, main
// action (background and text of each), muted, warning, link, link hover, border.
struct PaletteRow {
  const char* theme;
  std::array<const char*, 15> colours;
};
// The table is the single source of theme names: theme_names() lists the rows in this order, and
// the first row is the last resort of theme_colors.
constexpr PaletteRow kPalettes[] = {
    {"flatly",
     {"#ffffff", "#212529", "#ffffff", "#212529", "#2c3e50", "#ffffff", "#e9ecef", "#212529", "#2c3e50", "#ffffff",
      "#555555", "#cc0000", "#0066cc", "#1a73e8", "#95a5a6"}},
    {"darkly",
     {"#222222", "#ffffff", "#303030", "#ffffff", "#375a7f", "#ffffff", "#3a3a3a", "#ffffff", "#375a7f", "#ffffff",
      "#b0b0b0", "#ff7b72", "#ff8c00", "#ffa733", "#6c6c6c"}},
    {"cyborg",
     {"#060606", "#e6e6e6", "#222222", "#ffffff", "#1b6a91", "#ffffff", "#333333", "#ffffff", "#1b6a91", "#ffffff",
      "#a8a8a8", "#ff6b6b", "#ff8c00", "#ffa733", "#555555"}},
    {"superhero",
     {"#2b3e50", "#ebebeb", "#1f2d3a", "#ffffff", "#a84f13", "#ffffff", "#3d4a57", "#ffffff", "#a84f13", "#ffffff",
      "#c0c8d0", "#ff9b8f", "#ff8c00", "#ffa733", "#7a8794"}},
};

ThemeColors palette_of(const PaletteRow& row) {
  const auto& h = row.colours;
  ThemeColors c;
  // The pointers must stand in the same order as the strings of a row, and there must be as many
  // of them (15), since the loop runs over the strings. A new colour therefore needs a struct
  // field, a pointer here and a string in every row.
  QColor* fields[] = {&c.bg,        &c.fg,        &c.input_bg,  &c.input_fg,   &c.select_bg,
                      &c.select_fg, &c.button_bg, &c.button_fg, &c.primary_bg, &c.primary_fg,
                      &c.muted,     &c.warning,   &c.link,      &c.link_hover, &c.border};
  for (std::size_t i = 0; i < h.size(); ++i) *fields[i] = QColor(h[i]);
  return c;
}

// Undoes the sRGB gamma curve for one component from 0 to 1, as the WCAG formula requires; near
// black the curve is a straight line. For example 0.5 gives ((0.5 + 0.055) / 1.055)^2.4, about
// 0.214, much darker than half.
double channel(double value) {
  const double v = value;
  return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

// The weights add up to 1, so black gives 0 and white gives 1; green counts most because the eye
// is most sensitive to it.
double luminance(const QColor& c) {
  return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// Writes "#rrggbb", so any transparency of the colour is lost.
QString css(const QColor& c) { return c.name(QColor::HexRgb); }

// Fusion, except the check box square: drawn at one size whether ticked or not, outlined in the
// text colour (Fusion derives its outline from the window colour, which vanishes on dark themes)
// and filled with the selection colour when ticked.
class QuilletStyle : public QProxyStyle {
 public:
  // The proxy takes ownership of the Fusion style it wraps.
  QuilletStyle() : QProxyStyle(QStyleFactory::create("Fusion")) {}

  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
    if (element != PE_IndicatorCheckBox) {
      QProxyStyle::drawPrimitive(element, option, painter, widget);
      return;
    }
    const QPalette& palette = option->palette;
    const bool enabled = option->state & State_Enabled;
    // A partly ticked box counts as ticked for the fill; further down it gets a dash instead of a
    // tick.
    const bool ticked = option->state & (State_On | State_NoChange);
    // Half a pixel off each side puts the 1-pixel outline on pixel centres, so it stays sharp and
    // inside the rectangle. A 16-pixel square becomes a box 15 wide.
    const QRectF box = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setPen(QPen(palette.color(enabled ? QPalette::Active : QPalette::Disabled, QPalette::Text), 1));
    painter->setBrush(ticked && enabled ? palette.color(QPalette::Highlight) : palette.color(QPalette::Base));
    painter->drawRoundedRect(box, 2, 2);
    if (ticked) {
      // The stroke grows with the box but never falls below 1.5: a width of 15 gives about 2.1,
      // and the minimum applies below 10.5.
      QPen mark(enabled ? palette.color(QPalette::HighlightedText) : palette.color(QPalette::Disabled, QPalette::Text),
                std::max(1.5, box.width() / 7));
      mark.setCapStyle(Qt::RoundCap);
      mark.setJoinStyle(Qt::RoundJoin);
      painter->setPen(mark);
      painter->setBrush(Qt::NoBrush);
      if (option->state & State_NoChange) {
        painter->drawLine(QPointF(box.left() + box.width() * 0.25, box.center().y()),
                          QPointF(box.right() - box.width() * 0.25, box.center().y()));
      } else {
        // The points are fractions of the box, so the tick scales with it. For a 16-pixel square
        // at the origin they are about (3.8, 8.3), (6.8, 11.3) and (12.2, 5.0).
        QPainterPath tick;
        tick.moveTo(box.left() + box.width() * 0.22, box.top() + box.height() * 0.52);
        tick.lineTo(box.left() + box.width() * 0.42, box.top() + box.height() * 0.72);
        tick.lineTo(box.left() + box.width() * 0.78, box.top() + box.height() * 0.30);
        painter->drawPath(tick);
      }
    }
    // Pairs with save() above, so that pen, brush and antialiasing do not leak into whatever is
    // painted next.
    painter->restore();
  }
};

}  // namespace

const std::vector<std::string>& theme_names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> all;
    for (const PaletteRow& row : kPalettes) all.emplace_back(row.theme);
    return all;
  }();
  return names;
}

// Some names here have no palette: "solar" is dark by this test, yet effective_theme_name turns it
// into the light "flatly". Pass the reduced name when the answer must fit the colours on screen,
// as apply_theme does.
bool is_dark_theme(const std::string& name) {
  const std::string lower = ascii_lower(trim(name));
  return lower == "solar" || lower == "superhero" || lower == "darkly" || lower == "vapor" || lower == "cyborg" ||
         lower.find("dark") != std::string::npos;
}

std::string effective_theme_name(const std::string& name) {
  const std::string lower = ascii_lower(trim(name));
  const auto& names = theme_names();
  // The lower-case, trimmed form is returned, so " Darkly " becomes "darkly" and can be compared
  // directly with the table.
  return std::find(names.begin(), names.end(), lower) != names.end() ? lower : "flatly";
}

std::string configured_theme_name() { return effective_theme_name(get_env("QUILLET_TTK_THEME").value_or("")); }

ThemeColors theme_colors(const std::string& name) {
  const std::string theme = effective_theme_name(name);
  for (const PaletteRow& row : kPalettes)
    if (theme == row.theme) return palette_of(row);
  // Not reached while effective_theme_name draws its results from the same table; it keeps a valid
  // return value for every path.
  return palette_of(kPalettes[0]);
}

QPalette theme_palette(const ThemeColors& c) {
  QPalette p;
  // setColor without a group fills the active, inactive and disabled groups alike. The disabled
  // overrides at the end must therefore stay last, or these calls would overwrite them.
  p.setColor(QPalette::Window, c.bg);
  p.setColor(QPalette::WindowText, c.fg);
  p.setColor(QPalette::Base, c.input_bg);
  p.setColor(QPalette::AlternateBase, c.bg);
  p.setColor(QPalette::Text, c.input_fg);
  p.setColor(QPalette::Button, c.button_bg);
  p.setColor(QPalette::ButtonText, c.button_fg);
  p.setColor(QPalette::Highlight, c.select_bg);
  p.setColor(QPalette::HighlightedText, c.select_fg);
  p.setColor(QPalette::ToolTipBase, c.input_bg);
  p.setColor(QPalette::ToolTipText, c.input_fg);
  p.setColor(QPalette::Link, c.link);
  p.setColor(QPalette::LinkVisited, c.link);
  p.setColor(QPalette::BrightText, c.warning);
  p.setColor(QPalette::PlaceholderText, c.muted);
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    p.setColor(QPalette::Disabled, role, c.muted);
  return p;
}

QString theme_style_sheet(const ThemeColors& c) {
  const QString role = QString::fromLatin1(kRoleProperty);
  // Each arg() call replaces the lowest-numbered placeholders still present: the first takes %1 to
  // %9, the second %10 to %16. Every number must therefore keep at least one use. If %9 vanished
  // from the text, the first call would put the main button's background into %10 and the rest
  // would shift too.
  return QStringLiteral(
             "QDialog, QWidget#quilletRoot, QMessageBox { background: %1; color: %2; }"
             "QLabel { color: %2; background: transparent; }"
             "QLineEdit, QListView, QTextEdit { background: %3; color: %4; border: 1px solid %13;"
             " selection-background-color: %5; selection-color: %6; }"
             "QScrollArea, QScrollArea > QWidget > QWidget { background: %1; }"
             "QPushButton { background: %7; color: %8; border: 1px solid %13; padding: 4px 12px; }"
             "QPushButton:focus { border: 2px solid %5; }"
             "QPushButton:disabled { color: %11; }"
             "QPushButton[%15=\"primary\"] { background: %9; color: %10; }"
             "QPushButton[%15=\"primary\"]:disabled { background: %7; color: %11; }"
             "QPushButton[%15=\"link\"] { background: transparent; border: none; color: %12; padding: 0px 2px;"
             " text-decoration: underline; }"
             "QPushButton[%15=\"link\"]:hover { color: %14; }"
             "QPushButton[%15=\"link\"]:focus { border: 1px dotted %12; }"
             "QLabel[%15=\"muted\"] { color: %11; }"
             "QLabel[%15=\"warning\"] { color: %16; }"
             "QLabel[%15=\"heading\"] { font-weight: bold; }"
             "QCheckBox { color: %2; }"
             // Scroll bars: a thumb in the secondary text colour on a track of the button colour, so
             // that it stands out on every theme.
             "QScrollBar:vertical { background: %7; width: 12px; margin: 0px; }"
             "QScrollBar:horizontal { background: %7; height: 12px; margin: 0px; }"
             "QScrollBar::handle { background: %11; border-radius: 4px; margin: 2px; }"
             "QScrollBar::handle:vertical { min-height: 24px; }"
             "QScrollBar::handle:horizontal { min-width: 24px; }"
             "QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; }"
             "QScrollBar::add-page, QScrollBar::sub-page { background: none; }"
             "QProgressBar { border: 1px solid %13; background: %3; height: 10px; }"
             "QProgressBar::chunk { background: %5; }")
      .arg(css(c.bg), css(c.fg), css(c.input_bg), css(c.input_fg), css(c.select_bg), css(c.select_fg), css(c.button_bg),
           css(c.button_fg), css(c.primary_bg))
      .arg(css(c.primary_fg), css(c.muted), css(c.link), css(c.border), css(c.link_hover), role, css(c.warning));
}

// The order of the arguments does not matter. Black and white give (1 + 0.05) / (0 + 0.05) = 21,
// equal colours give 1; the 0.05 also prevents a division by zero.
double contrast_ratio(const QColor& a, const QColor& b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

void apply_theme(QWidget* window, const std::string& name) {
  if (!window) return;
  const std::string theme = effective_theme_name(name);
  const ThemeColors colors = theme_colors(theme);
  // Widgets under a style sheet draw the parts it leaves alone (check marks, scroll bars) from the
  // application's palette, and one theme holds for every window: the palette goes there too, under
  // the one style that draws every part from it on every system.
  static const bool fusion = [] {
    // Runs once per process, at the first themed window; the application then owns the style.
    // Later theme switches change only palettes and style sheets.
    QApplication::setStyle(new QuilletStyle);
    return true;
  }();
  (void)fusion;
  // The application has one palette, so the most recent call decides it for all windows. To switch
  // themes with several windows open, use apply_theme_to_all_windows so that they agree.
  QApplication::setPalette(theme_palette(colors));
  window->setProperty(kThemeProperty, QString::fromStdString(theme));
  window->setPalette(theme_palette(colors));
  window->setAutoFillBackground(true);
  window->setStyleSheet(theme_style_sheet(colors));
  // Before the native window exists this is skipped, since winId() would create it too early;
  // apply_title_bar does the job after showing.
  if (window->isWindow() && window->testAttribute(Qt::WA_WState_Created))
    platform::set_title_bar_dark(static_cast<platform::NativeWindow>(window->winId()), is_dark_theme(theme));
}

void apply_dialog_theme(QWidget* window) { apply_theme(window, configured_theme_name()); }

void apply_theme_to_all_windows(const std::string& name) {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    // Child-mode dialogs are top-level too; windows that never took a theme are left alone.
    if (!top->property(kThemeProperty).isValid()) continue;
    apply_theme(top, name);
  }
}

std::string window_theme_name(const QWidget* window) {
  // The lookup goes to the enclosing top-level window, so any widget inside a dialog can be
  // passed. Null or an unthemed window gives the configured theme.
  const QVariant theme = window ? window->window()->property(kThemeProperty) : QVariant();
  return theme.isValid() ? theme.toString().toStdString() : configured_theme_name();
}

// The role must not be null, because it is read as a C string. The hand cursor is set for "link"
// but not taken back when the role changes later.
void set_text_role(QWidget* widget, const char* role) {
  if (!widget) return;
  widget->setProperty(kRoleProperty, QString::fromLatin1(role));
  if (std::string_view(role) == "link") widget->setCursor(Qt::PointingHandCursor);
  // Changing a property does not restyle a widget by itself; polishing it again makes the style
  // sheet's role selectors match the new value.
  widget->style()->unpolish(widget);
  widget->style()->polish(widget);
}

}  // namespace quillet::ui
