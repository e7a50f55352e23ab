#pragma once
// A private data home and executable folder for each test, and the environment variables
// the change actions write, restored afterwards.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/i18n/i18n.h"
#include "core/settings/settings_internal.h"
#include "core/settings/settings_store.h"
#include "support/test_support.h"

namespace quillet::testing {

/// @brief Points `app_dir()` at a folder for the life of the object.
class ScopedAppDir {
 public:
  explicit ScopedAppDir(const std::filesystem::path& folder) { settings_detail::set_app_dir_override(folder); }
  ~ScopedAppDir() { settings_detail::set_app_dir_override(std::nullopt); }
  ScopedAppDir(const ScopedAppDir&) = delete;
  ScopedAppDir& operator=(const ScopedAppDir&) = delete;
};

class SettingsTest : public ::testing::Test {
 protected:
  SettingsTest() {
    for (const char* name : {"OUTPUT_FORMATS", "LANGUAGE", "QUILLET_TTK_THEME", "DIALOG_TOPMOST", "TITLE_SEPARATOR",
                             "BODY_INCLUDE_URL", "SAVE_DIRECTORY", "HTML_STYLE", "XDG_DATA_HOME"}) {
      saved_env_.emplace_back(name, std::nullopt);
    }
  }

  // A LANGUAGE change sets the process-wide language override; leave none behind.
  ~SettingsTest() override { set_lang_override(std::nullopt); }

  std::filesystem::path shared() const { return home_.root() / "Gemini_Quillet"; }
  std::filesystem::path settings_path() const { return data_dir() / "settings.json"; }
  /// Writes settings.json (creating the data folder) with the given bytes.
  void write_settings(const std::string& bytes) const {
    std::filesystem::create_directories(data_dir());
    std::ofstream(settings_path(), std::ios::binary) << bytes;
  }

  ScopedDataHome home_;
  TempDir exe_dir_;
  ScopedAppDir app_dir_{exe_dir_.path()};
  std::deque<ScopedEnv> saved_env_;
};

}  // namespace quillet::testing
