// The program's entry: the edition's values, the toolkit, start-up and the main loop.
#include <QApplication>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "common/env.h"
#include "core/log/crash_report.h"
#include "core/log/logger.h"
#include "core/settings/settings_store.h"
#include "core/startup/command_line.h"
#include "core/update/local_version.h"
#include "edition/gemini/app/bootstrap.h"
#include "edition/gemini/app/main_loop_shell.h"
#include "edition/gemini/edition.h"
#include "edition/gemini/url_rules.h"
#include "platform/app_identity.h"
#include "ui/native_message_box.h"

namespace {

std::atomic<bool> g_stop_requested{false};

extern "C" void request_stop(int) { g_stop_requested.store(true); }

// Without a display the receiver must still serve (servers, CI): the toolkit runs offscreen.
void choose_headless_platform_if_needed() {
#ifndef _WIN32
  const bool has_display =
      !quillet::get_env("DISPLAY").value_or("").empty() || !quillet::get_env("WAYLAND_DISPLAY").value_or("").empty();
  if (has_display || quillet::get_env("QT_QPA_PLATFORM").has_value()) return;
  quillet::set_env("QT_QPA_PLATFORM", "offscreen");
  quillet::log_info("No display found: using the offscreen platform");
#endif
}

int run(int argc, char** argv) {
  choose_headless_platform_if_needed();
  if (!quillet::env_truthy("QUILLET_DISABLE_DPI_AWARENESS")) {
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
#endif
  }
  int qt_argc = argc;
  QApplication app(qt_argc, argv);
  app.setQuitOnLastWindowClosed(false);  // dialogs come and go; the loop decides when to end
  quillet::ui::install_qt_message_boxes();
  quillet::ui::follow_language_in_toolkit();

  // A polite end (Ctrl+C, a service manager) leaves through the shutdown chain like a closed tab.
  std::signal(SIGINT, request_stop);
  std::signal(SIGTERM, request_stop);

  namespace gemini = quillet::gemini;
  auto context = gemini::bootstrap_app(quillet::parse_argv(argc, argv), gemini::is_restorable_gemini_url,
                                       gemini::is_gemini_family_url);
  if (!context) return 0;

  gemini::MainLoopArgs args;
  args.stop_requested = &g_stop_requested;
  args.request_stop = [] { g_stop_requested.store(true); };
  gemini::run_main_loop(*context, args);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (quillet::has_switch(quillet::parse_argv(argc, argv), quillet::kVersionSwitch)) {
    const std::string version = quillet::update::local_version();
    std::printf("Quillet for Gemini %s\n", version.empty() ? "(version unknown)" : version.c_str());
    return 0;
  }
  quillet::platform::set_app_user_model_id("Gemini_Quillet.Application.1.0");
  quillet::gemini::register_edition();
  quillet::init_logging();
  quillet::install_crash_handler(true);
  try {
    return run(argc, argv);
  } catch (...) {
    // Handed to the crash hook once here; rethrowing would report it a second time from terminate.
    quillet::crash_logger(std::current_exception());
    return 1;
  }
}
