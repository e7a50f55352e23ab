/*
 * Chooses the log folder by writing a small probe file into the preferred one, and turns to the
 * fallback when that fails.
 */
#include "core/log/log_folder.h"

#include <fstream>
#include <string>

#include "core/registry/tool_registry.h"
#include "platform/folders.h"
#include "platform/process_info.h"

namespace quillet {

namespace fs = std::filesystem;

namespace {

bool folder_is_writable(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (!fs::is_directory(folder, ec)) return false;
  // The process id keeps two instances starting together from deleting each other's probe.
  const fs::path probe = folder / (".write_probe_" + std::to_string(platform::process_id()));
  bool ok = false;
  {
    std::ofstream out(probe, std::ios::binary | std::ios::trunc);
    ok = static_cast<bool>(out << "x" << std::flush);
  }
  // The inner block has closed the stream by now; Windows does not normally delete an open file.
  fs::remove(probe, ec);
  return ok;
}

}  // namespace

LogFolderChoice choose_log_folder(const fs::path& preferred, const fs::path& fallback) {
  if (folder_is_writable(preferred)) return {preferred, std::nullopt};
  std::error_code ec;
  // The fallback is not probed, and a failure to create it is not reported.
  fs::create_directories(fallback, ec);
  return {fallback, preferred};
}

LogFolderChoice default_log_folder() {
  return choose_log_folder(platform::app_dir() / "info_log", platform::state_dir() / tool_id() / "info_log");
}

}  // namespace quillet
