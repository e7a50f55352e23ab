// Time from asking for a dialog to its first paint, how late the main loop's 100 ms timer fires
// while a dialog is open, and how long the settings window takes to repaint after a language or
// theme switch. Run under a display server (xvfb-run -s "-screen 0 1280x800x24") for the
// real figure; the offscreen platform paints too, without a window system.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEvent>
#include <QTemporaryDir>
#include <QTimer>
#include <memory>

#include "common/env.h"
#include "core/i18n/i18n.h"
#include "core/i18n/translations.h"
#include "ui/capture_dialogs.h"
#include "ui/recovery_dialog.h"
#include "ui/save_progress_dialogs.h"
#include "ui/settings/settings_window.h"
#include "ui/title_confirm_dialog.h"

namespace {

using namespace quillet;

// Creates the one QApplication on the first call and hands out the same one afterwards; each
// benchmark here calls this before it makes a widget, which Qt requires. The argument count, name
// and argument array are static because QApplication keeps referring to them for as long as it
// lives.
QApplication& app() {
  static int argc = 1;
  static char name[] = "bench_dialog_open";
  static char* argv[] = {name, nullptr};
  static QApplication* instance = new QApplication(argc, argv);
  // Outside the static initialiser, so this runs on every call of app().
  register_shared_translations_if_empty();
  return *instance;
}

// The flag latches and nothing sets it back, so every measurement makes a new filter instead of
// reusing one. It sees the events of the widget it is installed on, not those of child widgets.
class FirstPaint : public QObject {
 public:
  bool painted = false;

 protected:
  // Returning false passes the event on, so the widget still paints itself; the flag is set just
  // before that painting, within the same processEvents call.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) painted = true;
    return false;
  }
};

// `make` runs inside the timed part, so building the dialog and its input data counts along with
// showing it. It has to return a unique_ptr that converts to unique_ptr<QWidget>.
template <class Make>
void open_to_first_paint(benchmark::State& state, Make make) {
  app();
  for (auto _ : state) {
    std::unique_ptr<QWidget> dialog = make();
    FirstPaint paint;
    dialog->installEventFilter(&paint);
    dialog->show();
    while (!paint.painted) QApplication::processEvents(QEventLoop::AllEvents, 5);
    // From here to ResumeTiming the clock stands still, so closing and destroying the dialog is
    // not charged to opening it.
    state.PauseTiming();
    dialog->hide();
    // Destroyed here, while the filter it refers to is still alive.
    dialog.reset();
    // Works off events left behind by the closed dialog, so that the next iteration does not pay
    // for them.
    QApplication::processEvents();
    state.ResumeTiming();
  }
}

void BM_ProgressPopup(benchmark::State& state) {
  open_to_first_paint(state, [] { return std::make_unique<ui::ProgressPopup>("Saving", "Creating the file"); });
}

void BM_RealtimeDialog(benchmark::State& state) {
  open_to_first_paint(state, [] {
    return std::make_unique<ui::RealtimeDialog>([] { return ui::RealtimeProgress{}; },
                                                ui::RealtimeTiming{60000, 60000});
  });
}

// Filling in the tags tag0 to tag49 and the call of place() both happen in the factory and are
// therefore part of the figure.
void BM_TitleDialogWithFiftyTags(benchmark::State& state) {
  open_to_first_paint(state, [] {
    ui::TitlePromptRequest request;
    request.preview_title = "20250131_Trip";
    ui::TitleTagOptions tags;
    for (int i = 0; i < 50; ++i) tags.tags.push_back("tag" + std::to_string(i));
    request.tags = tags;
    auto dialog = std::make_unique<ui::TitleConfirmDialog>(request);
    dialog->place();
    return dialog;
  });
}

// The lambda captures the state by reference to read the row count: with argument 500 it builds
// rows with the ids 0 to 499, inside the timed part.
void BM_RecoveryDialogRows(benchmark::State& state) {
  open_to_first_paint(state, [&] {
    std::vector<ui::RecoveryRow> rows;
    for (int i = 0; i < state.range(0); ++i) rows.push_back({std::to_string(i), "Conversation", "hello", "meta"});
    return std::make_unique<ui::RecoveryDialog>(std::move(rows), nullptr);
  });
}

// The settings window reads and writes settings.json: a temporary data folder for the whole run.
void use_temporary_data_folder() {
  // Static, so the folder is shared by the settings benchmarks and stays until the process ends; a
  // local one would be deleted when this function returns, with the variable still naming it.
  static QTemporaryDir folder;
  set_env("LOCALAPPDATA", folder.path().toStdString());
}

ui::DialogConfig settings_config() {
  ui::DialogConfig config;
  config.has_pdf_support_fn = [] { return true; };
  config.version_fn = [] { return std::string("1.0.0"); };
  return config;
}

void BM_SettingsWindowOpen(benchmark::State& state) {
  app();
  use_temporary_data_folder();
  for (auto _ : state) {
    auto* window = new ui::SettingsWindow(settings_config());
    FirstPaint paint;
    window->installEventFilter(&paint);
    window->place_and_show();
    while (!paint.painted) QApplication::processEvents(QEventLoop::AllEvents, 5);
    state.PauseTiming();
    // The filter is a local of this iteration, taken off before the window closes so that closing
    // events do not pass through it.
    window->removeEventFilter(&paint);
    window->cancel();
    // processEvents does not carry out deletions requested with deleteLater, so they are flushed
    // explicitly; the null receiver means those of all objects.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
    state.ResumeTiming();
  }
}

/// From choosing another entry of the window's menu `menu` to the window's next paint.
void switch_to_repaint(benchmark::State& state, const char* menu, const QStringList& values) {
  app();
  use_temporary_data_folder();
  // Opened once, before the timed loop: the figure covers the switch alone, not the opening.
  ui::SettingsWindow* window = ui::open_settings(settings_config());
  // Lets the window finish its first layout and paints; otherwise a paint still pending from
  // opening could be taken for the repaint after the first switch.
  for (int i = 0; i < 20; ++i) QApplication::processEvents();
  // Looked up by object name, so `menu` must be the object name of a combo box inside the window;
  // findChild returns null for an unknown name.
  auto* combo = window->findChild<QComboBox*>(menu);
  int next = 0;
  for (auto _ : state) {
    // Starts at the second value and wraps round: {"ja", "en"} gives en, ja, en and so on.
    // Neighbouring values must differ, because choosing the text that is already selected changes
    // nothing and the wait below needs a paint.
    next = (next + 1) % values.size();
    FirstPaint paint;
    window->installEventFilter(&paint);
    // Slots connected directly to the menu run inside this call, so their work is in the measured
    // time too.
    combo->setCurrentText(values[next]);
    while (!paint.painted) QApplication::processEvents(QEventLoop::AllEvents, 5);
    window->removeEventFilter(&paint);
  }
  window->cancel();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void BM_SettingsLanguageSwitch(benchmark::State& state) { switch_to_repaint(state, "lang_selector", {"ja", "en"}); }
void BM_SettingsThemeSwitch(benchmark::State& state) {
  switch_to_repaint(state, "theme_selector", {"flatly", "darkly", "cyborg", "superhero"});
}

// The lateness of a 100 ms single-shot timer (the main loop's pass) while a dialog is shown.
void BM_MainLoopTimerLatenessWithDialogOpen(benchmark::State& state) {
  app();
  ui::RealtimeDialog dialog([] { return ui::RealtimeProgress{3, "user", "hello"}; }, ui::RealtimeTiming{10, 1000});
  dialog.show();
  double worst_ms = 0;
  for (auto _ : state) {
    // Started before the loop and the timer are set up, so that small cost counts as lateness.
    QElapsedTimer clock;
    clock.start();
    // The dialog's own timers and paints are served by this same loop on this thread, so whatever
    // they block for delays the quit.
    QEventLoop loop;
    QTimer::singleShot(100, &loop, &QEventLoop::quit);
    loop.exec();
    // A pass of 103.2 ms counts as 3.2 ms late. The maximum starts at 0, so a timer that fires
    // slightly early leaves it unchanged.
    worst_ms = std::max(worst_ms, clock.nsecsElapsed() / 1e6 - 100.0);
  }
  state.counters["worst_late_ms"] = worst_ms;
}

}  // namespace

BENCHMARK(BM_ProgressPopup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RealtimeDialog)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TitleDialogWithFiftyTags)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecoveryDialogRows)->Arg(5)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SettingsWindowOpen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SettingsLanguageSwitch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SettingsThemeSwitch)->Unit(benchmark::kMillisecond);
// Each pass lasts about 100 ms, so 20 of them take about two seconds; the fixed number also means
// the worst value is taken from equally many samples in each run.
BENCHMARK(BM_MainLoopTimerLatenessWithDialogOpen)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
