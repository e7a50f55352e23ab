#pragma once
// The PDF component as an optional part of the program: whether it can be found, and the small
// installer that the PDF dependency warning and the settings window call.
//
// This program links its PDF renderer (cairo and pango) in, so the component is always present
// and the installer reports success at once; it never installs anything. The installation path
// (a package installer run in a development set-up, its outcome reported with the command a
// person would run) works through a replaceable environment.
#include <functional>
#include <string>

#include "common/json.h"
#include "platform/message_box.h"

namespace quillet::update {

/// At most this many characters of an installer's output are shown, followed by "…".
inline constexpr std::size_t kInstallerOutputShown = 800;

/// @brief Whether the PDF drawing library can be found. Looks it up, never loads it.
bool has_pdf_support();

/// @brief Makes the PDF component available; true when it is available afterwards. With
/// `owner_box` the outcome is reported in boxes shown through it; without one nothing is shown
/// (the caller reports). Blocks until an installation ends; touches no window itself.
bool install_pdf_support(const platform::MessageBoxOperation& owner_box = {});

/// @brief The command that installs the PDF libraries by hand in a development set-up of this
/// platform, and the shell to type it in: `vcpkg install cairo pango` in PowerShell on Windows,
/// `sudo apt-get install libcairo2-dev libpango1.0-dev` in bash elsewhere (then rebuild).
std::string pdf_install_command();
/// @brief {"command": …, "shell": …} for the texts that name them (`settings.pdf.install.fail`,
/// `pdf.warn.message`).
Json pdf_install_placeholders();
/// @brief `settings.pdf.install.fail` with its command, then an empty line and `output` cut to
/// `kInstallerOutputShown` characters plus "…"; the text alone when `output` is empty.
std::string pdf_install_failure_text(const std::string& output);

/// @brief What one run of the package installer gave.
struct InstallerRun {
  bool started = false;  // false: the installer could not be started at all
  std::string standard_output;
  std::string error_output;
};

/// @brief Where the installer looks and what it runs; empty members keep the program's own.
struct PdfInstallEnvironment {
  /// Looks the component up (refreshing any lookup cache first).
  std::function<bool()> lookup;
  /// The package installer, run to its end with its output captured. Without one (this build)
  /// nothing is ever installed.
  std::function<InstallerRun()> run_installer;
};
/// @brief Replaces the environment (tests, development set-ups); `{}` restores the program's.
void set_pdf_install_environment(PdfInstallEnvironment environment);

}  // namespace quillet::update
