/*
 * Reads files whole and changes them so that a failure is noticed and partial results are removed.
 * The POSIX and Windows halves implement the same functions, each with its system's own calls for
 * exclusive creation, flushing and renaming. Writers follow one order: write, flush, close, and
 * for a replacement rename only then. Error text on POSIX comes from errno, so it is composed
 * before any cleanup call can overwrite that value.
 */
#include "common/file_io.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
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
  // Only a read error counts. An empty file sets a failure flag on the output stream, not on `in`,
  // and so returns an empty string.
  if (in.bad()) return std::nullopt;
  return ss.str();
}

std::string last_os_error_text() { return std::strerror(errno); }

#ifndef _WIN32
std::optional<std::string> read_regular_file(const fs::path& path, std::size_t max_bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // Closes the descriptor on each of the returns below.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  // Checks the opened descriptor rather than the path, so the file examined is the file read even
  // if the name is reused meanwhile.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > max_bytes)
    return std::nullopt;
  std::string out;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A signal interrupted the read before any data came; this is no failure.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
    if (out.size() > max_bytes) return std::nullopt;  // grew while read
  }
}
#else
std::optional<std::string> read_regular_file(const fs::path& path, std::size_t max_bytes) {
  std::error_code ec;
  // The size is checked before loading, then again on the bytes read, as the file may grow in
  // between.
  if (!fs::is_regular_file(path, ec) || fs::file_size(path, ec) > max_bytes || ec) return std::nullopt;
  auto bytes = read_file(path);
  if (bytes && bytes->size() > max_bytes) return std::nullopt;
  return bytes;
}
#endif

#ifndef _WIN32
namespace {
// One call may take only part of the data: if 60 of 100 bytes are accepted, the pointer moves on
// by 60 and the loop offers the other 40. False leaves errno set by the failed write.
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
  // The parent of a bare name such as "a.txt" is an empty path, which stands for the current
  // folder.
  const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

bool write_file_atomic(const fs::path& path, std::string_view data, std::string* error, const std::string& temp_name,
                       unsigned mode) {
  const fs::path dir = path.parent_path();
  // The same folder keeps both names on one file system, which rename needs to replace the target
  // in one step.
  const fs::path tmp = dir / (temp_name.empty() ? path.filename().string() + ".tmp" : temp_name);
  auto fail = [&](const std::string& what) {
    if (error) *error = what + ": " + last_os_error_text();
    return false;
  };
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return fail("cannot create " + tmp.string());
  // O_CREAT's mode only applies to a new file; make a reused temp file as private as asked.
  ::fchmod(fd, mode);
  // The data must reach the disk before the rename; otherwise a crash could leave the new name on
  // an incomplete file.
  if (!write_all(fd, data) || ::fsync(fd) != 0) {
    std::string reason = "cannot write " + tmp.string();
    // Called before close and unlink, which may change errno.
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

ExclusiveResult create_file_exclusive_streamed(const fs::path& path,
                                               const std::function<bool(const ChunkWriter& write)>& produce,
                                               std::string* error, unsigned mode) {
  // O_EXCL makes the existence check and the creation one step, so of two callers only one gets
  // `created`.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) {
    if (errno == EEXIST) return ExclusiveResult::exists;
    if (error) *error = "cannot create " + path.string() + ": " + last_os_error_text();
    return ExclusiveResult::failed;
  }
  bool write_failed = false;
  const ChunkWriter write = [&](std::string_view chunk) {
    // Failure sticks: once a chunk fails, later ones are not written, even if the producer ignores
    // the answer and carries on.
    write_failed = write_failed || !write_all(fd, chunk);
    return !write_failed;
  };
  const bool produced = produce(write);
  if (!produced || write_failed || ::fsync(fd) != 0) {
    // The system's text is added only for a failed write; a producer that gave up need not have
    // set errno.
    if (error) *error = "cannot write " + path.string() + (write_failed ? ": " + last_os_error_text() : "");
    ::close(fd);
    ::unlink(path.c_str());
    return ExclusiveResult::failed;
  }
  // Some file systems report a write error only at close, so the file is not counted as created
  // before this succeeds.
  if (::close(fd) != 0) {
    if (error) *error = "cannot write " + path.string() + ": " + last_os_error_text();
    ::unlink(path.c_str());
    return ExclusiveResult::failed;
  }
  return ExclusiveResult::created;
}

bool append_lines_durable(const fs::path& path, std::string_view lines, std::string* error) {
  auto fail = [&](const std::string& what) {
    if (error) *error = what + " " + path.string() + ": " + last_os_error_text();
    return false;
  };
  // Read access is for inspecting the last byte. Without O_CREAT a missing file is an error.
  const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return fail("cannot open");
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    fail("cannot inspect");
    ::close(fd);
    return false;
  }
  const off_t old_size = st.st_size;
  // Starting from a line feed means that an empty file, or a last byte that cannot be read, adds
  // no separator. With "a\nb" the byte at offset 2 is 'b', so appending "c\n" gives "a\nb\nc\n".
  char last = '\n';
  if (old_size > 0 && ::pread(fd, &last, 1, old_size - 1) != 1) last = '\n';
  bool ok = (last == '\n' || write_all(fd, "\n")) && write_all(fd, lines) && ::fsync(fd) == 0;
  if (!ok) {
    fail("cannot append to");
    // Take the partial record back so earlier records stay readable and the next write
    // starts on a clean line.
    if (::ftruncate(fd, old_size) == 0) ::fsync(fd);
    ::close(fd);
    return false;
  }
  if (::close(fd) != 0) return fail("cannot close");
  return true;
}

bool rename_no_replace(const fs::path& from, const fs::path& to, std::string* error) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EINVAL || errno == ENOSYS) {
    // File systems without RENAME_NOREPLACE: a hard link fails on an existing name.
    std::error_code ec;
    // Folders cannot be hard linked, so they take the other branch, which looks for the target
    // before a plain rename. The status is that of a link itself, so a dangling link also counts
    // as an existing target.
    if (!fs::is_directory(fs::symlink_status(from, ec))) {
      if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return true;
      }
    } else if (!fs::exists(fs::symlink_status(to, ec)) && ::rename(from.c_str(), to.c_str()) == 0) {
      return true;
    }
  }
  if (error) *error = "cannot rename " + from.string() + " to " + to.string() + ": " + last_os_error_text();
  return false;
}
#else
void fsync_dir(const fs::path&) {}

bool write_file_atomic(const fs::path& path, std::string_view data, std::string* error, const std::string& temp_name,
                       unsigned) {
  const fs::path tmp =
      path.parent_path() / (temp_name.empty() ? path.filename().wstring() + L".tmp" : fs::path(temp_name).wstring());
  {
    // The enclosing block closes the stream before the move below.
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    // Pushes buffered data out so that a write error shows in the check that follows.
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

ExclusiveResult create_file_exclusive_streamed(const fs::path& path,
                                               const std::function<bool(const ChunkWriter& write)>& produce,
                                               std::string* error, unsigned) {
  // CREATE_NEW fails on an existing name, and share mode 0 keeps others from opening the file
  // while it is written.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    if (GetLastError() == ERROR_FILE_EXISTS) return ExclusiveResult::exists;
    if (error) *error = "cannot create " + path.string();
    return ExclusiveResult::failed;
  }
  bool write_failed = false;
  const ChunkWriter write = [&](std::string_view chunk) {
    DWORD written = 0;
    write_failed = write_failed || !WriteFile(h, chunk.data(), static_cast<DWORD>(chunk.size()), &written, nullptr) ||
                   written != chunk.size();
    return !write_failed;
  };
  const bool ok = produce(write) && !write_failed && FlushFileBuffers(h);
  // Must come before the deletion, which the unshared handle would block.
  CloseHandle(h);
  if (!ok) {
    if (error) *error = "cannot write " + path.string();
    DeleteFileW(path.c_str());
    return ExclusiveResult::failed;
  }
  return ExclusiveResult::created;
}
bool append_lines_durable(const fs::path& path, std::string_view lines, std::string* error) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    if (error) *error = "cannot open " + path.string();
    return false;
  }
  LARGE_INTEGER size{};
  bool ok = GetFileSizeEx(h, &size) != 0;
  const LARGE_INTEGER old_size = size;
  std::string data;
  if (ok && old_size.QuadPart > 0) {
    LARGE_INTEGER pos{};
    pos.QuadPart = old_size.QuadPart - 1;
    char last = '\n';
    DWORD got = 0;
    if (SetFilePointerEx(h, pos, nullptr, FILE_BEGIN) && ReadFile(h, &last, 1, &got, nullptr) && got == 1 &&
        last != '\n')
      data.push_back('\n');
  }
  data.append(lines);
  DWORD written = 0;
  // Looking at the last byte moved the file pointer, so it is set back to the old end. Separator
  // and lines go out in one write.
  ok = ok && SetFilePointerEx(h, old_size, nullptr, FILE_BEGIN) &&
       WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &written, nullptr) && written == data.size() &&
       FlushFileBuffers(h);
  if (!ok) {
    if (error) *error = "cannot append to " + path.string();
    // SetEndOfFile cuts at the current pointer, hence the move to the old length first.
    if (SetFilePointerEx(h, old_size, nullptr, FILE_BEGIN)) SetEndOfFile(h);
  }
  CloseHandle(h);
  return ok;
}

bool rename_no_replace(const fs::path& from, const fs::path& to, std::string* error) {
  // Without the replace flag the move fails when the target exists.
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return true;
  if (error) *error = "cannot rename " + from.string() + " to " + to.string();
  return false;
}
#endif

ExclusiveResult create_file_exclusive(const fs::path& path, std::string_view data, std::string* error, unsigned mode) {
  // Empty data skips the writer and still creates an empty file.
  return create_file_exclusive_streamed(
      path, [data](const ChunkWriter& write) { return data.empty() || write(data); }, error, mode);
}

}  // namespace quillet
