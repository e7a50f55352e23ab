/*
 * Restarts the process-wide logger in a folder of its own, then lets a test read back what was
 * written as whole text, as lines or as a number of matches.
 */
#pragma once
// Helpers for the logger tests: a fresh logger in a temporary folder and file lookups.
#include <filesystem>
#include <string>
#include <vector>

#include "core/log/logger.h"
#include "core/registry/tool_registry.h"
#include "support/test_support.h"

namespace quillet::testing {

/// @brief A logger (re)started in its own temporary folder under the Gemini tool id.
class FreshLogger {
 public:
  FreshLogger() {
    // Registered before logging starts, because the startup records already carry the tool id.
    register_tool({{"tool_id", "Gemini_Quillet"}});
    init_logging(dir_.path());
  }
  const std::filesystem::path& folder() const { return dir_.path(); }
  std::string run_log() const { return slurp(folder() / "run_latest.log"); }

  std::vector<std::filesystem::path> files_named(const std::string& prefix) const { return files_in(folder(), prefix); }

  static std::vector<std::filesystem::path> files_in(const std::filesystem::path& folder, const std::string& prefix) {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      // rfind() with position 0 can match only at the start, so this is a prefix test.
      if (name.rfind(prefix, 0) == 0) found.push_back(entry.path());
    }
    return found;
  }

 private:
  TempDir dir_;
};

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : text) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  // Keeps a last line without a newline; text that ends in a newline gains no empty line.
  if (!line.empty()) lines.push_back(line);
  return lines;
}

inline std::size_t count_of(const std::string& text, const std::string& needle) {
  std::size_t count = 0;
  // Moves on by one character, so overlapping matches count: "aa" occurs twice in "aaa".
  for (auto pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) ++count;
  return count;
}

}  // namespace quillet::testing
