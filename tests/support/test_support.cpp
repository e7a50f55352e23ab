/*
 * Implements scoped test fixtures: constructors change a temp folder, environment variables or the
 * wall clock, and destructors undo the change. ScopedDataHome combines the first two, so its
 * folder must exist before a variable points at it. The two file helpers work in binary mode, so
 * line endings stay as written.
 */
#include "support/test_support.h"

#include <atomic>
#include <fstream>
#include <random>
#include <sstream>

#include "common/env.h"
#include "common/wall_clock.h"

namespace quillet::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    // The shared counter keeps names apart within one process even if the random numbers repeat.
    fs::path candidate =
        fs::temp_directory_path() / ("quillet_test_" + std::to_string(rd()) + "_" + std::to_string(counter++));
    std::error_code ec;
    // For an existing folder this returns false without an error, so the next attempt draws a new
    // name.
    if (fs::create_directory(candidate, ec)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave read-only folders behind; make them writable before removing.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // Runs before the iterator advances, because advancing opens this folder and needs its
    // permissions.
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

fs::path TempDir::write(const std::string& relative, const std::string& content) const {
  fs::path p = path_ / relative;
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out << content;
  return p;
}

// name_ is declared before old_, so get_env already reads the moved-in name.
ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)), old_(get_env(name_)) {
  if (value)
    set_env(name_, *value);
  else
    unset_env(name_);
}

ScopedEnv::~ScopedEnv() {
  // A variable that did not exist is removed again, not left behind as an empty one.
  if (old_)
    set_env(name_, *old_);
  else
    unset_env(name_);
}

// Members are built in declaration order, dir_ first, and destroyed in reverse: the variables are
// restored before the folder goes.
ScopedDataHome::ScopedDataHome()
    : local_("LOCALAPPDATA", dir_.path().string()),
      roaming_("APPDATA", std::nullopt),
      override_("Gemini_Quillet_DATA_DIR", std::nullopt),
      test_mode_("QUILLET_TEST_MODE", std::nullopt) {}

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_text(const fs::path& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

ScopedWallClock::ScopedWallClock()
    : ticks_(std::make_shared<std::atomic<std::chrono::system_clock::rep>>(
          std::chrono::duration_cast<std::chrono::system_clock::duration>(
              std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()).time_since_epoch())
              .count())) {
  // The clock captures its own copy of the shared pointer, not `this`, so a late call still reads
  // a live counter.
  set_wall_clock([ticks = ticks_] {
    return std::chrono::system_clock::time_point(std::chrono::system_clock::duration(ticks->load()));
  });
}

ScopedWallClock::~ScopedWallClock() { set_wall_clock({}); }

void ScopedWallClock::advance(std::chrono::milliseconds step) {
  *ticks_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(step).count();
}

std::chrono::system_clock::time_point ScopedWallClock::now() const {
  return std::chrono::system_clock::time_point(std::chrono::system_clock::duration(ticks_->load()));
}

}  // namespace quillet::testing
