/*
 * Runs the start-up update check with a fetch that keeps the interface alive and a notice that
 * depends on the display. The installer sets both operations, and nothing is fetched until the
 * hook is called. The fetch hands its result over through a future while the calling thread
 * handles Qt events; the notice logs a failure instead of letting it out.
 */
#include "edition/gemini/app/update_wiring.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <chrono>
#include <future>
#include <thread>

#include "core/log/logger.h"
#include "core/update/update_check.h"
#include "platform/thread_name.h"
#include "ui/update_notice_dialog.h"

namespace quillet::gemini {

namespace {

// The fetch blocks for up to its time limit; the main thread keeps handling the toolkit's events
// meanwhile instead of freezing.
update::VersionFetchResult fetch_keeping_events_moving() {
  const update::VersionFetchOptions options = update::startup_fetch_options();
  // The task stores a result or an exception for the future. The options are copied in, so the
  // worker uses no local of this function.
  std::packaged_task<update::VersionFetchResult()> task([options] {
    platform::set_current_thread_name("quillet-update-check");
    return update::fetch_version_document(options);
  });
  std::future<update::VersionFetchResult> done = task.get_future();
  std::thread worker(std::move(task));
  // Waits about 10 ms at a time, then spends up to 5 ms on pending events; without an application
  // object it only waits.
  while (done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
    if (QCoreApplication::instance()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  // Joined before get(), which rethrows an exception from the fetch: destroying a thread that is
  // still joinable would end the process.
  worker.join();
  return done.get();
}

}  // namespace

std::optional<bool> show_update_notice_for_check(const Json& document, const std::string& current) {
  const std::string latest = document.value("latest_version", std::string());
  if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
    log_info("Update notice not shown (no display)", {{"latest", latest}, {"local", current}});
    return false;
  }
  try {
    log_info("Update notice shown", {{"latest", latest}, {"local", current}});
    return ui::show_update_notice_dialog(document, current);
  } catch (...) {
    log_swallowed_exception("update notice failed");
    return std::nullopt;
  }
}

void install_update_hooks(StartupHooks& hooks) {
  if (hooks.startup_update_check) return;
  hooks.startup_update_check = [] {
    update::UpdateCheckOperations operations;
    operations.fetch = fetch_keeping_events_moving;
    operations.show_notice = show_update_notice_for_check;
    update::run_startup_update_check(operations);
  };
}

}  // namespace quillet::gemini
