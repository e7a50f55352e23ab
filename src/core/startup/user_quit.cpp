/*
 * Keeps one fact across runs as the presence of a small JSON file, which is written on Quit,
 * deleted when the program runs again and tested in between. The stored time is not read back
 * here; existence alone decides.
 */
#include "core/startup/user_quit.h"

#include "common/file_io.h"
#include "common/json.h"
#include "common/time_text.h"

namespace quillet {

namespace fs = std::filesystem;

fs::path user_quit_marker(const fs::path& data_folder) { return data_folder / "quit_by_user.json"; }

bool remember_user_quit(const fs::path& data_folder) {
  try {
    std::error_code ec;
    fs::create_directories(data_folder, ec);
    const Json marker{{"quit_at", utc_iso_now()}};
    return write_file_atomic(user_quit_marker(data_folder), marker.dump(2) + "\n", nullptr, "quit_by_user.tmp");
  } catch (...) {
    return false;
  }
}

void forget_user_quit(const fs::path& data_folder) {
  std::error_code ec;
  fs::remove(user_quit_marker(data_folder), ec);
}

bool user_quit_remembered(const fs::path& data_folder) {
  std::error_code ec;
  // An error during the test counts as no Quit remembered.
  return fs::is_regular_file(user_quit_marker(data_folder), ec);
}

}  // namespace quillet
