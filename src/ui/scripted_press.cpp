/*
 * Clicks the button whose name stands in a text file, in test mode only. Each poll looks up the
 * file's path in the environment afresh and reads it; no path or no readable file means no press.
 * A visible but disabled button leaves the file for the next poll, while a name read in other
 * cases is used up.
 */
#include "ui/scripted_press.h"

#include <QPushButton>
#include <filesystem>
#include <optional>
#include <system_error>

#include "common/env.h"
#include "common/file_io.h"
#include "common/text.h"
#include "core/log/logger.h"
#include "core/settings/settings_store.h"

namespace quillet::ui {

namespace {

std::optional<std::string> press_file() {
  if (!is_test_mode()) return std::nullopt;
  std::optional<std::string> file = get_env("QUILLET_TEST_CAPTURE_PRESS");
  if (!file || file->empty()) return std::nullopt;
  return file;
}

void take(const std::string& file) {
  std::error_code ec;
  std::filesystem::remove(file, ec);
}

}  // namespace

bool scripted_presses_on() { return press_file().has_value(); }

bool press_scripted(const std::map<std::string, QPushButton*>& buttons) {
  const std::optional<std::string> file = press_file();
  if (!file) return false;
  const std::optional<std::string> text = read_file(*file);
  if (!text) return false;
  const std::string name = trim(*text);
  auto it = buttons.find(name);
  QPushButton* button = it == buttons.end() ? nullptr : it->second;
  if (button && button->isVisible() && !button->isEnabled()) return false;  // pressed once it is enabled
  // The file goes before the click, so a poll run from inside click() cannot find the same press
  // again.
  take(*file);
  const bool pressable = button && button->isVisible();
  log_info("Window press scripted by the test installation", {{"button", name}, {"pressed", pressable}});
  if (!pressable) return false;
  button->click();
  return true;
}

}  // namespace quillet::ui
