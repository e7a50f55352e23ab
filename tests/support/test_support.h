#pragma once
// Small fixtures shared by the test binaries.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace quillet::testing {

/// @brief A fresh folder under the system temp folder, removed with its content on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  /// @brief Writes `content` to `relative` below the folder (creating folders) and returns the path.
  std::filesystem::path write(const std::string& relative, const std::string& content) const;

 private:
  std::filesystem::path path_;
};

/// @brief Sets (or, with nullopt, unsets) an environment variable and restores it on destruction.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

/// @brief A temporary LOCALAPPDATA (and test mode off) for tests that touch the data folder.
class ScopedDataHome {
 public:
  ScopedDataHome();
  const std::filesystem::path& root() const { return dir_.path(); }

 private:
  TempDir dir_;
  ScopedEnv local_;
  ScopedEnv roaming_;
  ScopedEnv override_;
  ScopedEnv test_mode_;
};

/// @brief Reads a whole file; empty when missing.
std::string slurp(const std::filesystem::path& path);
/// @brief Writes (replaces) a whole file.
void write_text(const std::filesystem::path& path, const std::string& data);

/// @brief While alive, the program's wall clock (receipt and record times) stands still at the start
/// of a whole second and moves only by `advance`; the system clock comes back on destruction.
class ScopedWallClock {
 public:
  ScopedWallClock();
  ~ScopedWallClock();
  ScopedWallClock(const ScopedWallClock&) = delete;
  ScopedWallClock& operator=(const ScopedWallClock&) = delete;
  void advance(std::chrono::milliseconds step);
  std::chrono::system_clock::time_point now() const;

 private:
  // Shared with the installed clock, which a thread may still be calling as this object goes.
  std::shared_ptr<std::atomic<std::chrono::system_clock::rep>> ticks_;
};

}  // namespace quillet::testing
