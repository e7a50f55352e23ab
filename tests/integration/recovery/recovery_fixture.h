#pragma once
// Real crash buffers in a private data home, real settings files, and the recovery window
// replaced by a scripted decision.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/save/crash_buffer/crash_buffer.h"
#include "core/save/recovery.h"
#include "core/settings/settings_store.h"
#include "support/test_support.h"

namespace quillet::testing {

/// @brief Installs a recovery dialog and notice for the life of the object.
class ScopedRecoveryUi {
 public:
  ScopedRecoveryUi(RecoveryDialogFn dialog, RecoveryNoticeFn notice = {}) {
    set_recovery_dialog(std::move(dialog));
    set_recovery_notice(std::move(notice));
  }
  ~ScopedRecoveryUi() {
    set_recovery_dialog({});
    set_recovery_notice({});
  }
  ScopedRecoveryUi(const ScopedRecoveryUi&) = delete;
  ScopedRecoveryUi& operator=(const ScopedRecoveryUi&) = delete;
};

struct LoggedLine {
  std::string message;
  Json values;
};

class RecoveryTest : public ::testing::Test {
 protected:
  ScopedDataHome home;
  TempDir saves;
  ScopedEnv output_formats{"OUTPUT_FORMATS", std::nullopt};
  ScopedEnv output_format{"OUTPUT_FORMAT", std::nullopt};
  ScopedEnv save_directory{"SAVE_DIRECTORY", std::nullopt};
  BufferManager manager = build_recovery_buffer_manager("Gemini");
  std::vector<LoggedLine> logged;
  RecoveryLogFn log_fn = [this](std::string_view message, const LogContext& values) {
    logged.push_back({std::string(message), values});
  };

  /// The settings file with these values over the defaults.
  void settings(const Json& values) const {
    Json document = load_settings();
    for (const auto& [key, value] : values.items()) document[key] = value;
    save_settings(document);
  }

  /// A buffer with one meta record and the messages as one complete batch, left as a crash leaves it.
  std::filesystem::path journal(const std::string& id, const std::string& title, const std::vector<Message>& messages,
                                const std::string& url = "https://gemini.google.com/app/x") {
    BufferManager writer("gemini", manager.folder(), true);
    auto handle = writer.open(id, title, url);
    EXPECT_TRUE(handle);
    if (!handle) return {};
    EXPECT_EQ(writer.write_batch(handle.get(), "b1", messages), messages.size());
    writer.close_only(handle.get());
    return handle->path();
  }

  /// A buffer written line by line, as the journal would hold it.
  std::filesystem::path raw_buffer(const std::string& id, const std::vector<Json>& lines) const {
    const auto path = manager.folder() / ("buffer_gemini_" + id + "_2025-01-31T140509Z.jsonl");
    std::ofstream out(path, std::ios::binary);
    for (const Json& line : lines) out << line.dump() << "\n";
    return path;
  }

  static void age(const std::filesystem::path& path, int days) {
    std::filesystem::last_write_time(path,
                                     std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * days));
  }

  bool exists(const std::filesystem::path& path) const { return std::filesystem::exists(path); }

  const LoggedLine* find_logged(const std::string& message) const {
    for (const auto& line : logged)
      if (line.message == message) return &line;
    return nullptr;
  }
};

inline Message message(std::string role, std::string text) {
  Message m;
  m.role = std::move(role);
  m.text = std::move(text);
  return m;
}

}  // namespace quillet::testing
