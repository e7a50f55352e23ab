/*
 * Receives a dropped archive in pieces: begin makes an empty file in the private folder and hands
 * out an id, chunk appends to that file, and end closes the upload and returns its path. One mutex
 * guards two maps: uploads_ knows the uploads in progress by id, while kept_ charges files against
 * the caps, finished ones included. A file leaves kept_ when a size check fails or discard is
 * called; the destructor deletes whatever is left. sweep_stale goes by the folder's contents
 * instead of the maps, so it also reaches files that an earlier run left behind.
 */
#include "core/import/upload_store.h"

#include <algorithm>
#include <cctype>
#include <fstream>

#include "common/digest.h"
#include "common/file_io.h"
#include "common/path_text.h"
#include "common/text.h"
#include "core/log/logger.h"
#include "platform/private_folder.h"

namespace quillet {

namespace fs = std::filesystem;

namespace {

// Turns 16 random bytes into 32 lowercase hex digits, high half first, so the byte 0xA7 becomes
// "a7". archive_display_name recognises an upload by exactly this length.
std::string random_upload_id() {
  static const char* kHex = "0123456789abcdef";
  std::string id;
  for (unsigned char b : random_bytes(16)) {
    id.push_back(kHex[b >> 4]);
    id.push_back(kHex[b & 15]);
  }
  return id;
}

void remove_quietly(const fs::path& path) {
  // The error_code overload does not report a failed delete by throwing, which the destructor
  // relies on.
  std::error_code ec;
  fs::remove(path, ec);
}

}  // namespace

std::string clean_upload_name(std::string_view name) {
  // Backslashes are turned first so that a Windows path is cut too: "C:\in\a.zip" ends as "a.zip".
  std::string text = replace_all(std::string(name), "\\", "/");
  if (const std::size_t slash = text.rfind('/'); slash != std::string::npos) text = text.substr(slash + 1);
  std::string kept;
  for (char c : text) {
    // Without the unsigned cast, UTF-8 bytes from 0x80 up could compare as negative and be dropped
    // as control characters.
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || std::string_view("<>:\"|?*").find(c) != std::string_view::npos) continue;
    kept.push_back(c);
  }
  kept = make_valid_utf8(kept);
  const std::size_t first = kept.find_first_not_of(". ");
  // Trimming follows the character filter because dropping a character can expose a dot: "?.a"
  // becomes ".a", then "a". A name of dots alone, such as "..", ends empty and so becomes
  // "dropped".
  kept = first == std::string::npos ? std::string() : kept.substr(first, kept.find_last_not_of(". ") - first + 1);
  if (kept.empty()) kept = "dropped";
  return utf8_truncate(kept, 120);
}

std::string archive_display_name(const fs::path& archive) {
  std::string name = path_to_utf8(archive.filename());
  constexpr std::size_t kIdDigits = 32;
  // The length test comes first so that the index is valid, and it demands at least one character
  // after the underscore; a bare id with an underscore is returned whole.
  if (name.size() > kIdDigits + 1 && name[kIdDigits] == '_' &&
      std::all_of(name.begin(), name.begin() + kIdDigits,
                  [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
    return name.substr(kIdDigits + 1);
  return name;
}

UploadStore::UploadStore(fs::path folder, UploadLimits limits) : folder_(std::move(folder)), limits_(limits) {}

UploadStore::~UploadStore() {
  for (const auto& [path, size] : kept_) remove_quietly(path);
}

// The caller must hold mutex_, which is not recursive, so this cannot take it again.
std::uint64_t UploadStore::kept_bytes_locked() const {
  std::uint64_t total = 0;
  for (const auto& [path, size] : kept_) total += size;
  return total;
}

UploadStore::Outcome UploadStore::begin(std::string_view name, std::uint64_t expected_size) {
  Outcome out;
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(folder_, ec))) {
    // Put there by someone else: neither used nor changed (making it private would change its target).
    log_warning("import upload folder is a link", {{"path", path_to_utf8(folder_)}});
    out.status = Status::failed;
    return out;
  }
  const platform::PrivateFolderResult folder = platform::ensure_private_folder(folder_);
  std::string why = folder.error;
  if (!folder.exists || !platform::is_owned_private_folder(folder_, &why)) {
    log_warning("import upload folder unusable", {{"error", why}});
    out.status = Status::failed;
    return out;
  }
  std::lock_guard lock(mutex_);
  // An upload of unknown size announces 0 and passes the total check on what is already kept;
  // chunk then enforces the cap as its bytes arrive.
  if (kept_.size() >= limits_.max_files || kept_bytes_locked() + expected_size > limits_.max_total_bytes) {
    out.status = Status::too_many;
    return out;
  }
  const std::string id = random_upload_id();
  const fs::path path = folder_ / fs::u8path(id + "_" + clean_upload_name(name));
  if (create_file_exclusive(path, {}, nullptr, platform::private_file_mode) != ExclusiveResult::created) {
    out.status = Status::failed;
    return out;
  }
  // The announced size is charged at once, before any byte arrives. Under a 64 GiB cap, an
  // announced 40 GiB leaves 24 GiB for other uploads.
  kept_[path] = expected_size;
  uploads_[id] = Upload{path, expected_size, 0};
  out.upload_id = id;
  out.path = path;
  return out;
}

UploadStore::Outcome UploadStore::chunk(const std::string& id, std::optional<std::uint64_t> offset,
                                        std::string_view bytes) {
  Outcome out;
  std::lock_guard lock(mutex_);
  auto it = uploads_.find(id);
  if (it == uploads_.end()) {
    out.status = Status::not_found;
    return out;
  }
  Upload& up = it->second;
  // Set before the offset check, so a caller with the wrong offset learns where to resume.
  out.received = up.received;
  if (offset && *offset != up.received) {
    out.status = Status::offset_mismatch;
    return out;
  }
  const bool past_total = up.expected_size == 0 && kept_bytes_locked() + bytes.size() > limits_.max_total_bytes;
  // An upload that would grow too large is ended, not just refused a chunk: with 10 bytes
  // announced and 8 received, a chunk of 3 deletes the file and the id.
  if ((up.expected_size > 0 && up.received + bytes.size() > up.expected_size) || past_total) {
    remove_quietly(up.path);
    kept_.erase(up.path);
    // This must come last, since erasing the entry leaves the reference up dangling.
    uploads_.erase(it);
    out.status = Status::too_large;
    return out;
  }
  std::ofstream file(up.path, std::ios::binary | std::ios::app);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Flushing brings a write error to light before the received count moves on.
  file.flush();
  if (!file) {
    // Cut back to what was received, so a retry of this chunk starts from a known length.
    std::error_code ec;
    fs::resize_file(up.path, up.received, ec);
    out.status = Status::failed;
    return out;
  }
  up.received += bytes.size();
  // Only uploads of unknown size are charged by what arrived; the others already hold their full
  // announced size.
  if (up.expected_size == 0) kept_[up.path] = up.received;
  out.received = up.received;
  return out;
}

UploadStore::Outcome UploadStore::end(const std::string& id) {
  Outcome out;
  std::lock_guard lock(mutex_);
  auto it = uploads_.find(id);
  if (it == uploads_.end()) {
    out.status = Status::not_found;
    return out;
  }
  // A copy, because the entry is erased next. The id is spent whatever the outcome, so a second
  // end reports not_found.
  const Upload up = it->second;
  uploads_.erase(it);
  out.received = up.received;
  if (up.expected_size > 0 && up.received != up.expected_size) {
    remove_quietly(up.path);
    kept_.erase(up.path);
    out.status = Status::incomplete;
    return out;
  }
  // The entry in kept_ stays, so the finished file counts against the caps until discard or the
  // destructor removes it.
  out.path = up.path;
  return out;
}

void UploadStore::discard(const fs::path& path) {
  std::lock_guard lock(mutex_);
  if (!kept_.count(path)) return;
  for (const auto& [id, up] : uploads_)
    if (up.path == path) return;
  remove_quietly(path);
  kept_.erase(path);
}

void UploadStore::sweep_stale(std::chrono::seconds age) const {
  std::error_code ec;
  // A folder that was never made is normal and returns here without a warning.
  if (!fs::exists(fs::symlink_status(folder_, ec))) return;
  std::string why;
  if (!platform::is_owned_private_folder(folder_, &why)) {
    // Whatever it leads to is not ours to delete.
    log_warning("import upload folder not swept", {{"error", why}});
    return;
  }
  const auto now = fs::file_time_type::clock::now();
  for (const auto& item : fs::directory_iterator(folder_, ec)) {
    std::error_code item_ec;
    if (item.is_symlink(item_ec)) {
      fs::remove(item.path(), item_ec);  // the link itself
      continue;
    }
    const auto changed = fs::last_write_time(item.path(), item_ec);
    // remove_all deletes links inside a folder as links, never following them.
    if (!item_ec && now - changed > age) fs::remove_all(item.path(), item_ec);
  }
}

}  // namespace quillet
