/*
 * Decides whether PDF output is available and, where an installer has been supplied, runs it and
 * looks again. Lookup and installer come from one replaceable environment behind a mutex; callers
 * work on a copy, so the callbacks run without the lock held. Success rests on a lookup, not on
 * what the installer reports.
 */
#include "core/update/pdf_support.h"

#include <mutex>

#include "common/text.h"
#include "core/i18n/i18n.h"
#include "core/log/logger.h"

namespace quillet::update {

namespace {

std::mutex environment_mutex;
// Callers must hold environment_mutex for as long as they use the returned reference.
PdfInstallEnvironment& replaced_environment() {
  static PdfInstallEnvironment environment;
  return environment;
}

PdfInstallEnvironment current_environment() {
  std::lock_guard lock(environment_mutex);
  return replaced_environment();
}

bool look_up(const PdfInstallEnvironment& environment) {
  try {
    // The renderer is linked into this program: when it runs, cairo and pango are there.
    return environment.lookup ? environment.lookup() : true;
  } catch (...) {
    log_swallowed_exception("PDF component lookup failed");
    return false;
  }
}

void report(const platform::MessageBoxOperation& owner_box, platform::MessageKind kind, const std::string& text) {
  if (!owner_box) return;
  try {
    // A box that throws is only logged, so it cannot change the result of the installation.
    owner_box(kind, t("app.name"), text);
  } catch (...) {
    log_swallowed_exception("PDF set-up message box failed");
  }
}

}  // namespace

bool has_pdf_support() { return look_up(current_environment()); }

std::string pdf_install_command() {
#ifdef _WIN32
  return "vcpkg install cairo pango";
#else
  return "sudo apt-get install libcairo2-dev libpango1.0-dev";
#endif
}

Json pdf_install_placeholders() {
#ifdef _WIN32
  const char* shell = "PowerShell";
#else
  const char* shell = "bash";
#endif
  return Json{{"command", pdf_install_command()}, {"shell", shell}};
}

std::string pdf_install_failure_text(const std::string& output) {
  std::string text = fill_placeholders(t("settings.pdf.install.fail"), pdf_install_placeholders());
  const std::string shown = trim(output);
  if (shown.empty()) return text;
  text += "\n\n";
  // Exactly 800 characters are shown whole; 801 are cut to 800 and get the ellipsis.
  if (utf8_length(shown) > kInstallerOutputShown)
    text += utf8_truncate(shown, kInstallerOutputShown) + "…";
  else
    text += shown;
  return text;
}

bool install_pdf_support(const platform::MessageBoxOperation& owner_box) {
  // One copy serves both lookups and the installer, so a replacement made during a long run does
  // not affect this call.
  const PdfInstallEnvironment environment = current_environment();
  if (look_up(environment)) return true;
  if (!environment.run_installer) return false;  // this build never installs anything

  InstallerRun run;
  try {
    run = environment.run_installer();
  } catch (...) {
    log_exception("PDF support installer failed");
    // Resetting leaves started false, so an installer that threw is reported like one that could
    // not start.
    run = {};
  }
  if (!run.started) {
    log_warning("PDF support installer could not be started");
    report(owner_box, platform::MessageKind::warning, pdf_install_failure_text(""));
    return false;
  }
  if (look_up(environment)) {
    report(owner_box, platform::MessageKind::info, t("settings.pdf.install.success"));
    return true;
  }
  // Error output holding nothing but whitespace gives way to standard output. The log keeps 600
  // characters of it, the box up to kInstallerOutputShown.
  const std::string& output = trim(run.error_output).empty() ? run.standard_output : run.error_output;
  log_warning("PDF support installation failed", {{"output", utf8_truncate(trim(output), 600)}});
  report(owner_box, platform::MessageKind::warning, pdf_install_failure_text(output));
  return false;
}

void set_pdf_install_environment(PdfInstallEnvironment environment) {
  std::lock_guard lock(environment_mutex);
  replaced_environment() = std::move(environment);
}

}  // namespace quillet::update
