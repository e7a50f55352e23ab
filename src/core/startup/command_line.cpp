/*
 * Turns the raw arguments into a clean list and looks for switches in it by exact, case-sensitive
 * comparison.
 */
#include "core/startup/command_line.h"

#include <algorithm>

#include "common/text.h"

namespace quillet {

std::vector<std::string> parse_argv(int argc, const char* const* argv) {
  std::vector<std::string> out;
  for (int i = 1; i < argc; ++i) {
    // A null entry is skipped because it cannot be read as text.
    if (argv[i] == nullptr) continue;
    std::string arg = trim(argv[i]);
    if (!arg.empty()) out.push_back(std::move(arg));
  }
  return out;
}

// Compares whole arguments: "--reset-profile=1" does not match "--reset-profile".
bool has_switch(const std::vector<std::string>& argv, const std::string& name) {
  return std::find(argv.begin(), argv.end(), name) != argv.end();
}

bool is_maintenance_argv(const std::vector<std::string>& argv) {
  return has_switch(argv, kResetProfileSwitch) || has_switch(argv, kResetDialogGeometrySwitch);
}

}  // namespace quillet
