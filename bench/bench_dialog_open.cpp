// Time from asking for a dialog to its first paint, and how late the main loop's 100 ms timer fires
// while a dialog is open. Run under a display server (xvfb-run -s "-screen 0 1280x800x24") for the
// real figure; the offscreen platform paints too, without a window system.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTimer>
#include <memory>

#include "core/i18n/translations.h"
#include "ui/capture_dialogs.h"
#include "ui/recovery_dialog.h"
#include "ui/save_progress_dialogs.h"
#include "ui/title_confirm_dialog.h"

namespace {

using namespace quillet;

QApplication& app() {
  static int argc = 1;
  static char name[] = "bench_dialog_open";
  static char* argv[] = {name, nullptr};
  static QApplication* instance = new QApplication(argc, argv);
  register_shared_translations_if_empty();
  return *instance;
}

class FirstPaint : public QObject {
 public:
  bool painted = false;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) painted = true;
    return false;
  }
};

template <class Make>
void open_to_first_paint(benchmark::State& state, Make make) {
  app();
  for (auto _ : state) {
    std::unique_ptr<QWidget> dialog = make();
    FirstPaint paint;
    dialog->installEventFilter(&paint);
    dialog->show();
    while (!paint.painted) QApplication::processEvents(QEventLoop::AllEvents, 5);
    state.PauseTiming();
    dialog->hide();
    dialog.reset();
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

void BM_RecoveryDialogRows(benchmark::State& state) {
  open_to_first_paint(state, [&] {
    std::vector<ui::RecoveryRow> rows;
    for (int i = 0; i < state.range(0); ++i) rows.push_back({std::to_string(i), "Conversation", "hello", "meta"});
    return std::make_unique<ui::RecoveryDialog>(std::move(rows), nullptr);
  });
}

// The lateness of a 100 ms single-shot timer (the main loop's pass) while a dialog is shown.
void BM_MainLoopTimerLatenessWithDialogOpen(benchmark::State& state) {
  app();
  ui::RealtimeDialog dialog([] { return ui::RealtimeProgress{3, "user", "hello"}; }, ui::RealtimeTiming{10, 1000});
  dialog.show();
  double worst_ms = 0;
  for (auto _ : state) {
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer::singleShot(100, &loop, &QEventLoop::quit);
    loop.exec();
    worst_ms = std::max(worst_ms, clock.nsecsElapsed() / 1e6 - 100.0);
  }
  state.counters["worst_late_ms"] = worst_ms;
}

}  // namespace

BENCHMARK(BM_ProgressPopup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RealtimeDialog)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TitleDialogWithFiftyTags)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecoveryDialogRows)->Arg(5)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MainLoopTimerLatenessWithDialogOpen)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
