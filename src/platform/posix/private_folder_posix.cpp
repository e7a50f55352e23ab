/*
 * Creates folders with rights for their owner alone and checks existing ones.
 * ensure_private_folder also makes the parents and narrows a folder that is already there, while
 * make_private_subfolder needs an existing parent and leaves an existing folder's rights alone.
 */
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/private_folder.h"

namespace quillet::platform {

namespace fs = std::filesystem;

namespace {
bool make_dir_0700(const fs::path& dir, std::string* error) {
  if (::mkdir(dir.c_str(), 0700) == 0) return true;
  // Saved before is_directory, which may change errno.
  const int err = errno;
  std::error_code ec;
  if (err == EEXIST && fs::is_directory(dir, ec)) return true;
  if (error) *error = "cannot create " + dir.string() + ": " + std::strerror(err);
  return false;
}
}  // namespace

PrivateFolderResult ensure_private_folder(const fs::path& dir) {
  PrivateFolderResult result;
  std::error_code ec;
  // An error here is not reported on its own: mkdir then fails and supplies the message.
  if (dir.has_parent_path()) fs::create_directories(dir.parent_path(), ec);
  if (!make_dir_0700(dir, &result.error)) return result;
  result.exists = true;
  // An older folder may have been made with wider rights.
  if (::chmod(dir.c_str(), 0700) == 0) {
    result.restriction = AccessRestriction::applied;
  } else {
    result.error = "cannot restrict " + dir.string() + ": " + std::strerror(errno);
  }
  return result;
}

bool make_private_subfolder(const fs::path& dir, std::string* error) { return make_dir_0700(dir, error); }

bool is_owned_private_folder(const fs::path& dir, std::string* error) {
  struct stat st {};
  // lstat does not follow links, so a link to a folder is refused.
  if (::lstat(dir.c_str(), &st) != 0) {
    if (error) *error = "cannot inspect " + dir.string() + ": " + std::strerror(errno);
    return false;
  }
  // The mask covers group and others: 0750 leaves 050 and is refused, 0700 leaves 0.
  const char* fault = !S_ISDIR(st.st_mode)       ? "is not a folder (a link?)"
                      : st.st_uid != ::geteuid() ? "belongs to another user"
                      : (st.st_mode & 077) != 0  ? "is open to other users"
                                                 : nullptr;
  if (fault && error) *error = dir.string() + " " + fault;
  return fault == nullptr;
}

}  // namespace quillet::platform
#endif
