/*
 * Reads the version text from a file on each call and keeps no copy here, so a replaced file
 * counts from the next call.
 */
#include "core/update/local_version.h"

#include "common/file_io.h"
#include "common/text.h"
#include "core/settings/settings_store.h"

namespace quillet::update {

std::string read_version_file(const std::filesystem::path& folder) {
  const auto content = read_file(folder / "VERSION.txt");
  return content ? trim(*content) : std::string();
}

std::string local_version() { return read_version_file(app_dir()); }

}  // namespace quillet::update
