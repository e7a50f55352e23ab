// Themes, remembered geometry, the topmost registry and widget polling of the dialog windows.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>

#include "core/settings/settings_store.h"
#include "dialog_test_support.h"
#include "support/test_support.h"
#include "ui/capture_dialogs.h"
#include "ui/dialog_roots.h"
#include "ui/dialog_theme.h"
#include "ui/save_progress_dialogs.h"
#include "ui/window_geometry.h"

namespace quillet::ui {
namespace {

using quillet::testing::dialog_app;
using quillet::testing::ScopedDataHome;
using quillet::testing::ScopedEnv;

// ---- Themes ----

TEST(DialogTheme, EveryTextColourOfEveryThemeReachesAaContrast) {
  // Walks theme_names() rather than a fixed list, so a newly added theme is checked without
  // touching this test.
  for (const std::string& name : theme_names()) {
    const ThemeColors c = theme_colors(name);
    const struct {
      const char* pair;
      QColor text, background;
    } pairs[] = {
        {"text", c.fg, c.bg},
        {"input", c.input_fg, c.input_bg},
        {"selection", c.select_fg, c.select_bg},
        {"button", c.button_fg, c.button_bg},
        {"primary", c.primary_fg, c.primary_bg},
        {"muted", c.muted, c.bg},
        {"muted on input", c.muted, c.input_bg},
        {"warning", c.warning, c.bg},
        {"link", c.link, c.bg},
        {"link hover", c.link_hover, c.bg},
        {"disabled button", c.muted, c.button_bg},
    };
    // 4.5 to 1 is the AA minimum for normal-size text; black on white would give 21. Disabled
    // buttons are held to it as well.
    for (const auto& p : pairs) EXPECT_GE(contrast_ratio(p.text, p.background), 4.5) << name << " " << p.pair;
  }
}

TEST(DialogTheme, NamesAndDarkness) {
  // Names are trimmed and lower-cased, and an unknown one falls back to flatly. Darkness is judged
  // from the given name, not the fallback: "solar" gets flatly's colours yet still counts as dark.
  const struct {
    const char* name;
    const char* effective;
    bool dark;
  } cases[] = {
      {"flatly", "flatly", false},      {"darkly", "darkly", true},      {" CYBORG ", "cyborg", true},
      {"superhero", "superhero", true}, {"", "flatly", false},           {"no-such-theme", "flatly", false},
      {"solar", "flatly", true},        {"my-dark-one", "flatly", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(effective_theme_name(c.name), c.effective) << c.name;
    EXPECT_EQ(is_dark_theme(c.name), c.dark) << c.name;
  }
}

TEST(DialogTheme, LinkColoursFollowTheLightOrDarkTheme) {
  EXPECT_EQ(theme_colors("flatly").link, QColor("#0066cc"));
  EXPECT_EQ(theme_colors("flatly").link_hover, QColor("#1a73e8"));
  // The dark themes share one orange pair, while flatly has its own blues.
  for (const char* dark : {"darkly", "cyborg", "superhero"}) {
    EXPECT_EQ(theme_colors(dark).link, QColor("#ff8c00")) << dark;
    EXPECT_EQ(theme_colors(dark).link_hover, QColor("#ffa733")) << dark;
  }
}

TEST(DialogTheme, SwitchingTheThemeRecoloursAnOpenDialog) {
  dialog_app();
  ScopedDataHome home;
  // Fixes the starting theme through the environment, so the first colour check does not depend on
  // stored settings.
  ScopedEnv theme("QUILLET_TTK_THEME", "flatly");
  RealtimeDialog dialog([] { return RealtimeProgress{}; }, RealtimeTiming{100000, 100000});
  dialog.show();
  EXPECT_EQ(dialog.palette().color(QPalette::Window), theme_colors("flatly").bg);
  apply_theme_to_all_windows("darkly");
  EXPECT_EQ(dialog.palette().color(QPalette::Window), theme_colors("darkly").bg);
  // A child widget is checked too, because recolouring the window alone would leave old colours on
  // its buttons.
  EXPECT_EQ(dialog.cancel_button()->palette().color(QPalette::ButtonText), theme_colors("darkly").button_fg);
  EXPECT_EQ(window_theme_name(&dialog), "darkly");
  // An unknown name must lead to flatly, not leave the dialog in darkly.
  apply_theme_to_all_windows("unknown");
  EXPECT_EQ(dialog.palette().color(QPalette::Window), theme_colors("flatly").bg);
}

// ---- Geometry ----

TEST(WindowGeometry, ParsesGeometryTexts) {
  // The sign is part of the offset, so "-1200" and the older "+-1200" both read as -1200. Blanks
  // around the text are accepted, blanks inside are not. A zero width, a missing position,
  // trailing characters and numbers too large to hold all give no rectangle.
  const struct {
    const char* text;
    std::optional<GeomRect> rect;
  } cases[] = {
      {"300x140+10+20", GeomRect{10, 20, 300, 140}},
      {"300x140-1200+80", GeomRect{-1200, 80, 300, 140}},
      {"300x140+-1200+80", GeomRect{-1200, 80, 300, 140}},  // older files
      {"  640x480+0-5 ", GeomRect{0, -5, 640, 480}},
      {"300x140", std::nullopt},
      {"300x140+10", std::nullopt},
      {"300 x140+1+1", std::nullopt},
      {"0x140+1+1", std::nullopt},
      {"300x140+1+1junk", std::nullopt},
      {"99999999999x140+1+1", std::nullopt},
      {"300x140+1+99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"garbage", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_geom_xywh(c.text), c.rect) << c.text;
  // Writing uses the sign alone, so text in the older "+-" form comes out in the newer form after
  // a round trip.
  EXPECT_EQ(format_geometry({-1200, 80, 300, 140}), "300x140-1200+80");
  EXPECT_EQ(format_geometry({5, -7, 1, 2}), "1x2+5-7");
}

TEST(WindowGeometry, OffScreenIsTheComplementOfVisible) {
  // Two monitors: one left of the primary one (x from -1920) and the primary at 0.
  const GeomRect screens{-1920, 0, 3840, 1080};
  const struct {
    GeomRect rect;
    bool off;
  } cases[] = {
      {{100, 100, 300, 140}, false},  {{-1200, 80, 300, 140}, false},  // left monitor
      {{-2300, 80, 300, 140}, true},  {{-2220, 80, 300, 140}, true},   // right edge at -1920 + 0
      {{-2199, 80, 300, 140}, false}, {{1900, 80, 300, 140}, true},    // only 20 px left on screen
      {{1899, 80, 300, 140}, false},  {{100, 1060, 300, 140}, true},
      {{100, -120, 300, 140}, true},  {{100, -119, 300, 140}, false},
  };
  // A window counts as visible only with more than 20 pixels on screen in both directions. The
  // right limit is -1920 + 3840 = 1920: x = 1900 leaves 20 pixels and is off, x = 1899 leaves 21
  // and is not. At the top, -120 + 140 = 20 is off and -119 + 140 = 21 is not.
  for (const auto& c : cases) EXPECT_EQ(is_off_screen(c.rect, screens), c.off) << format_geometry(c.rect);
  // Without known screens, or with text that is no geometry, nothing can be called off screen, so
  // both answers are false.
  EXPECT_FALSE(is_off_screen(GeomRect{99999, 99999, 10, 10}, std::nullopt));
  EXPECT_FALSE(is_off_screen("not a geometry", screens));
}

TEST(WindowGeometry, ClampsAndCentres) {
  const GeomRect area{0, 0, 800, 600};
  // 700 + 200 passes the right edge at 800, so x becomes 800 - 200 = 600; likewise y becomes 600 -
  // 100 = 500.
  EXPECT_EQ(clamp_position({700, 550, 200, 100}, area), (GeomRect{600, 500, 200, 100}));
  EXPECT_EQ(clamp_position({-50, -50, 200, 100}, area), (GeomRect{0, 0, 200, 100}));
  // A window wider than the area keeps its size and is aligned to the left edge, so its start
  // stays reachable.
  EXPECT_EQ(clamp_position({10, 10, 2000, 100}, area), (GeomRect{0, 10, 2000, 100}));  // wider than the area
  // x is 100 + (800 - 200) / 2 = 400 and y is 50 + (600 - 100) / 2 = 300.
  EXPECT_EQ(centred_in({100, 50, 800, 600}, 200, 100), (GeomRect{400, 300, 200, 100}));
  // Plain centring would give x = (100 - 200) / 2 = -50; the result is held at the area's edge
  // instead.
  EXPECT_EQ(centred_in({0, 0, 100, 100}, 200, 100), (GeomRect{0, 0, 200, 100}));
}

TEST(WindowGeometry, StoredGeometryAndStates) {
  dialog_app();
  ScopedDataHome home;
  // Stored in the older "+-" form and read back in the newer one.
  set_window_geometry("recovery_dialog", "640x480+-30+40");
  EXPECT_EQ(get_window_geometry("recovery_dialog"), "640x480-30+40");
  // Damaged settings, here unreadable text and a number in place of text, must read as nothing
  // remembered.
  update_settings(Json{{"WINDOW_GEOMETRIES", Json{{"recovery_dialog", "huge"}, {"x", 5}}}});
  EXPECT_EQ(get_window_geometry("recovery_dialog"), std::nullopt);
  EXPECT_EQ(get_window_geometry("x"), std::nullopt);
  const struct {
    const char* given;
    const char* stored;
  } states[] = {{"maximized", "maximized"}, {" Zoomed ", "zoomed"}, {"minimized", "normal"}, {"", "normal"}};
  // States are trimmed and lower-cased before they are compared; "minimized" and an empty state
  // become "normal", so a window does not come back hidden.
  for (const auto& s : states) {
    set_window_state("settings_ui", s.given);
    EXPECT_EQ(get_window_state("settings_ui"), s.stored) << s.given;
  }
  // One entry is replaced, the others are kept.
  set_window_geometry("recovery_dialog", "640x480+1+2");
  set_window_geometry("chrome_main", "800x600+3+4");
  EXPECT_EQ(get_window_geometry("recovery_dialog"), "640x480+1+2");
  EXPECT_EQ(get_window_geometry("chrome_main"), "800x600+3+4");
}

TEST(WindowGeometry, DialogReturnsToItsPlaceAndLeavesAVanishedScreen) {
  dialog_app();
  ScopedDataHome home;
  // Positions are taken relative to the virtual screen, whose origin need not be 0,0.
  const GeomRect screen = *virtual_screen();
  {
    set_window_geometry("save_progress_popup", format_geometry({screen.x + 40, screen.y + 30, 10, 10}));
    RealtimeDialog dialog([] { return RealtimeProgress{}; }, RealtimeTiming{100000, 100000});
    // Checked before show(): the constructor has already put the dialog in its remembered place.
    EXPECT_EQ(dialog.pos(), QPoint(screen.x + 40, screen.y + 30));
    dialog.show();
    dialog.move(screen.x + 60, screen.y + 70);
    // Closing stores the position, so the value read next must be the moved one and not the one
    // set at the start.
    dialog.close();
    auto stored = parse_geom_xywh(get_window_geometry("save_progress_popup").value_or(""));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->x, screen.x + 60);
    EXPECT_EQ(stored->y, screen.y + 70);
  }
  {
    // The monitor it was on is gone: centred on the primary work area, and the stored value replaced.
    set_window_geometry("save_progress_popup", "440x160+5000+4000");
    RealtimeDialog dialog([] { return RealtimeProgress{}; }, RealtimeTiming{100000, 100000});
    const GeomRect centred = default_geom_primary_center(dialog.width(), dialog.height());
    EXPECT_EQ(dialog.pos(), QPoint(centred.x, centred.y));
    // This dialog was neither shown nor closed, so the replacement must have been written during
    // construction.
    auto stored = parse_geom_xywh(get_window_geometry("save_progress_popup").value_or(""));
    ASSERT_TRUE(stored);
    EXPECT_FALSE(is_off_screen(*stored, virtual_screen()));
  }
}

TEST(WindowGeometry, ResizableWindowsTakeTheirWholeGeometryOrTheDefault) {
  dialog_app();
  ScopedDataHome home;
  const GeomRect screen = *virtual_screen();
  const std::string inside = format_geometry({screen.x + 10, screen.y + 20, 300, 200});
  // Differs from `inside` in both position and size, so each check can tell which of the two was
  // used.
  const std::string fallback = format_geometry({screen.x + 5, screen.y + 5, 320, 240});
  const struct {
    const char* label;
    std::optional<std::string> stored;
    std::string used;
  } cases[] = {
      {"remembered", inside, inside},
      {"nothing remembered", std::nullopt, fallback},
      {"unreadable", "300x200", fallback},
      {"off every screen", "300x200+90000+90000", fallback},
  };
  for (const auto& c : cases) {
    // Empties the remembered geometries first, or the entry of the previous case would still be
    // found.
    update_settings(Json{{"WINDOW_GEOMETRIES", Json::object()}});
    if (c.stored) update_settings(Json{{"WINDOW_GEOMETRIES", Json{{"settings_ui", *c.stored}}}});
    QWidget window;
    // The call returns the geometry text it chose, applies it to the window and also shows the
    // window, as the checks below confirm.
    EXPECT_EQ(apply_saved_geometry(&window, "settings_ui", fallback), c.used) << c.label;
    const GeomRect expected = *parse_geom_xywh(c.used);
    EXPECT_EQ(window.pos(), QPoint(expected.x, expected.y)) << c.label;
    EXPECT_EQ(window.size(), QSize(expected.w, expected.h)) << c.label;
    EXPECT_TRUE(window.isVisible()) << c.label;
  }
}

// ---- Topmost, registry, widget polling ----

TEST(DialogRoots, RegistryForgetsDestroyedRootsAndTopmostReachesLiveOnes) {
  dialog_app();
  ScopedDataHome home;
  // Allocated on the heap so that it can be destroyed in the middle of the test while still
  // registered.
  auto* first = new QWidget;
  QWidget second;
  register_dialog_root(first);
  register_dialog_root(&second);
  second.show();
  delete first;
  const auto live = live_dialog_roots();
  EXPECT_EQ(std::count(live.begin(), live.end(), &second), 1);
  // Only compares the old address and never follows it, since the widget is already gone.
  EXPECT_EQ(std::count(live.begin(), live.end(), first), 0);
  apply_topmost_to_all(false);
  EXPECT_FALSE(second.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  // Qt hides a window when its flags change, so the topmost switch has to show it again; the same
  // holds for the check after switching it back on.
  EXPECT_TRUE(second.isVisible());
  apply_topmost_to_all(true);
  EXPECT_TRUE(second.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_TRUE(second.isVisible());
}

TEST(DialogRoots, ADialogComesToTheFrontThenDropsTopmostWhenTheSettingIsOff) {
  dialog_app();
  ScopedDataHome home;
  update_settings(Json{{"DIALOG_TOPMOST", false}});
  QWidget root;
  prepare_own_root(&root, "t");
  EXPECT_FALSE(root.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  // The window is raised as topmost even with the setting off, which brings it in front of other
  // programs.
  show_dialog_window(&root);
  EXPECT_TRUE(root.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  // The flag is dropped a little later from the event loop, so the loop has to run before the next
  // check.
  quillet::testing::pump_for(120);
  EXPECT_FALSE(root.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_TRUE(root.isVisible());
}

TEST(DialogRoots, WidgetPollRunsThePinAndDropsEveryOtherButton) {
  dialog_app();
  ScopedDataHome home;
  std::vector<WidgetAction> queue;
  auto action = [](const char* event) {
    WidgetAction a;
    a.event = event;
    return a;
  };
  queue.push_back(action("widget_toggle_topmost"));
  queue.push_back(action("widget_save_open"));
  int toggles = 0;
  // The first function hands over the whole queue and leaves it empty; the second stands for the
  // pin and counts its calls.
  set_widget_poll_context({[&] { return std::exchange(queue, {}); }, [&](const WidgetAction&) { ++toggles; }});
  QWidget root;
  register_dialog_root(&root);
  root.show();
  QTimer* poll = start_dialog_widget_poll(&root, 10);
  // Leaves time for several 10 ms polls; the count still has to be 1, as the first poll takes both
  // actions.
  quillet::testing::pump_for(80);
  stop_dialog_widget_poll(poll);
  EXPECT_EQ(toggles, 1);
  EXPECT_TRUE(queue.empty());  // the save press was taken and dropped, not queued again
  // The installed functions refer to locals of this test, so they must be removed before it ends.
  set_widget_poll_context({});
}

// Press, move and release of the first button on `target`, the move `by` pixels.
void drag(QWidget* target, QPoint by) {
  const QPoint from(5, 5);
  auto send = [target](QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons) {
    // The global position is worked out when the event is sent, so it follows a window that an
    // earlier event has moved.
    QMouseEvent event(type, at, target->mapToGlobal(at), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
  };
  send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
  // As in a real drag, a move names no button of its own and reports the held one only in the
  // button state.
  send(QEvent::MouseMove, from + by, Qt::NoButton, Qt::LeftButton);
  send(QEvent::MouseButtonRelease, from + by, Qt::LeftButton, Qt::NoButton);
}

TEST(DialogRoots, DraggingTheTextMovesTheWindowButNotFromAButton) {
  dialog_app();
  ScopedDataHome home;
  ProgressPopup popup("Saving", "Creating the file");
  popup.show();
  const QPoint start = popup.pos();
  // The drag starts on a child label, so the test covers passing the movement on to the top-level
  // window.
  auto* body = popup.findChild<QLabel*>("progressBody");
  ASSERT_NE(body, nullptr);
  drag(body, QPoint(40, 20));
  EXPECT_EQ(popup.pos(), start + QPoint(40, 20));
  drag(body, QPoint(1, 1));  // a twitch of less than 3 pixels is no drag
  EXPECT_EQ(popup.pos(), start + QPoint(40, 20));

  RealtimeDialog dialog([] { return RealtimeProgress{}; }, RealtimeTiming{100000, 100000});
  // Turned on explicitly, so that the unmoved window below is due to the button and not to
  // dragging being off.
  enable_drag_move(&dialog);
  dialog.show();
  const QPoint fixed = dialog.pos();
  drag(dialog.cancel_button(), QPoint(40, 20));
  EXPECT_EQ(dialog.pos(), fixed);
}

TEST(DialogRoots, TestModeMarksTheTitle) {
  dialog_app();
  ScopedDataHome home;
  ScopedEnv test_mode("QUILLET_TEST_MODE", "1");
  QWidget w;
  set_dialog_title(&w, "Saving");
  // Feeds the marked title back in: the mark must not be added twice.
  set_dialog_title(&w, w.windowTitle().toStdString());
  EXPECT_EQ(w.windowTitle(), "[TEST] Saving");
}

}  // namespace
}  // namespace quillet::ui
