#include "core/import/upload_store.h"

#include <fstream>

#include "common/digest.h"
#include "common/file_io.h"
#include "common/text.h"
#include "core/log/logger.h"
#include "platform/private_folder.h"

namespace quillet {

namespace fs = std::filesystem;

namespace {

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
  std::error_code ec;
  fs::remove(path, ec);
}

}  // namespace

std::string clean_upload_name(std::string_view name) {
  std::string text = replace_all(std::string(name), "\\", "/");
  if (const std::size_t slash = text.rfind('/'); slash != std::string::npos) text = text.substr(slash + 1);
  std::string kept;
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || std::string_view("<>:\"|?*").find(c) != std::string_view::npos) continue;
    kept.push_back(c);
  }
  kept = make_valid_utf8(kept);
  const std::size_t first = kept.find_first_not_of(". ");
  kept = first == std::string::npos ? std::string() : kept.substr(first, kept.find_last_not_of(". ") - first + 1);
  if (kept.empty()) kept = "dropped";
  return utf8_truncate(kept, 120);
}

UploadStore::UploadStore(fs::path folder) : folder_(std::move(folder)) {}

UploadStore::Outcome UploadStore::begin(std::string_view name, std::uint64_t expected_size) {
  Outcome out;
  const platform::PrivateFolderResult folder = platform::ensure_private_folder(folder_);
  std::error_code ec;
  if (!folder.exists || fs::is_symlink(fs::symlink_status(folder_, ec))) {
    log_warning("import upload folder unusable", {{"error", folder.error}});
    out.status = Status::failed;
    return out;
  }
  const std::string id = random_upload_id();
  const fs::path path = folder_ / fs::u8path(id + "_" + clean_upload_name(name));
  if (create_file_exclusive(path, {}, nullptr, platform::private_file_mode) != ExclusiveResult::created) {
    out.status = Status::failed;
    return out;
  }
  std::lock_guard lock(mutex_);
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
  out.received = up.received;
  if (offset && *offset != up.received) {
    out.status = Status::offset_mismatch;
    return out;
  }
  if (up.expected_size > 0 && up.received + bytes.size() > up.expected_size) {
    remove_quietly(up.path);
    uploads_.erase(it);
    out.status = Status::too_large;
    return out;
  }
  std::ofstream file(up.path, std::ios::binary | std::ios::app);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  file.flush();
  if (!file) {
    // Cut back to what was received, so a retry of this chunk starts from a known length.
    std::error_code ec;
    fs::resize_file(up.path, up.received, ec);
    out.status = Status::failed;
    return out;
  }
  up.received += bytes.size();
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
  const Upload up = it->second;
  uploads_.erase(it);
  out.received = up.received;
  if (up.expected_size > 0 && up.received != up.expected_size) {
    remove_quietly(up.path);
    out.status = Status::incomplete;
    return out;
  }
  out.path = up.path;
  return out;
}

void UploadStore::sweep_stale(std::chrono::seconds age) const {
  std::error_code ec;
  const auto now = fs::file_time_type::clock::now();
  for (const auto& item : fs::directory_iterator(folder_, ec)) {
    std::error_code item_ec;
    const auto changed = fs::last_write_time(item.path(), item_ec);
    if (!item_ec && now - changed > age) fs::remove_all(item.path(), item_ec);
  }
}

}  // namespace quillet
