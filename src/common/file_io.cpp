#include "common/file_io.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace quillet {

namespace fs = std::filesystem;

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return ss.str();
}

std::string last_os_error_text() { return std::strerror(errno); }

#ifndef _WIN32
namespace {
bool write_all(int fd, std::string_view data) {
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}
}  // namespace

void fsync_dir(const fs::path& dir) {
  const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

bool write_file_atomic(const fs::path& path, std::string_view data, std::string* error, const std::string& temp_name,
                       unsigned mode) {
  const fs::path dir = path.parent_path();
  const fs::path tmp = dir / (temp_name.empty() ? path.filename().string() + ".tmp" : temp_name);
  auto fail = [&](const std::string& what) {
    if (error) *error = what + ": " + last_os_error_text();
    return false;
  };
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return fail("cannot create " + tmp.string());
  // O_CREAT's mode only applies to a new file; make a reused temp file as private as asked.
  ::fchmod(fd, mode);
  if (!write_all(fd, data) || ::fsync(fd) != 0) {
    std::string reason = "cannot write " + tmp.string();
    fail(reason);
    ::close(fd);
    ::unlink(tmp.c_str());
    return false;
  }
  ::close(fd);
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    fail("cannot replace " + path.string());
    ::unlink(tmp.c_str());
    return false;
  }
  fsync_dir(dir);
  return true;
}

ExclusiveResult create_file_exclusive(const fs::path& path, std::string_view data, std::string* error, unsigned mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) {
    if (errno == EEXIST) return ExclusiveResult::exists;
    if (error) *error = "cannot create " + path.string() + ": " + last_os_error_text();
    return ExclusiveResult::failed;
  }
  if (!write_all(fd, data) || ::fsync(fd) != 0) {
    if (error) *error = "cannot write " + path.string() + ": " + last_os_error_text();
    ::close(fd);
    ::unlink(path.c_str());
    return ExclusiveResult::failed;
  }
  if (::close(fd) != 0) {
    if (error) *error = "cannot write " + path.string() + ": " + last_os_error_text();
    ::unlink(path.c_str());
    return ExclusiveResult::failed;
  }
  return ExclusiveResult::created;
}
#else
void fsync_dir(const fs::path&) {}

bool write_file_atomic(const fs::path& path, std::string_view data, std::string* error, const std::string& temp_name,
                       unsigned) {
  const fs::path tmp = path.parent_path() / (temp_name.empty() ? path.filename().wstring() + L".tmp" : fs::path(temp_name).wstring());
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    out.flush();
    if (!out) {
      if (error) *error = "cannot write " + tmp.string();
      std::error_code ec;
      fs::remove(tmp, ec);
      return false;
    }
  }
  if (!MoveFileExW(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    if (error) *error = "cannot replace " + path.string();
    std::error_code ec;
    fs::remove(tmp, ec);
    return false;
  }
  return true;
}

ExclusiveResult create_file_exclusive(const fs::path& path, std::string_view data, std::string* error, unsigned) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    if (GetLastError() == ERROR_FILE_EXISTS) return ExclusiveResult::exists;
    if (error) *error = "cannot create " + path.string();
    return ExclusiveResult::failed;
  }
  DWORD written = 0;
  const bool ok = WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &written, nullptr) &&
                  written == data.size() && FlushFileBuffers(h);
  CloseHandle(h);
  if (!ok) {
    if (error) *error = "cannot write " + path.string();
    DeleteFileW(path.c_str());
    return ExclusiveResult::failed;
  }
  return ExclusiveResult::created;
}
#endif

}  // namespace quillet
