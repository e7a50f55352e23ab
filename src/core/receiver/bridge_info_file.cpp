/*
 * Stores the receiver's token and keeps a description of its state on disk, both through one
 * owner-only write helper that logs failures instead of throwing them. The writer counts requests
 * in `requested_` and records in `written_` how far the finished writes reach; the file is due
 * while the first is ahead. `start` writes once on the caller's thread, then `run` does the later
 * writes, with `mutex_` guarding the counters and flags and `due_` signalling both new work and
 * finished writes. `close` joins the thread before it deletes the file, so no late write can bring
 * it back.
 */
#include "core/receiver/bridge_info_file.h"

#include "common/file_io.h"
#include "common/json_reader.h"
#include "core/log/crash_report.h"
#include "core/log/logger.h"
#include "core/receiver/receiver_security.h"
#include "core/registry/tool_registry.h"
#include "platform/folders.h"
#include "platform/thread_name.h"

namespace quillet {

namespace fs = std::filesystem;

namespace {

constexpr unsigned kSecretFileMode = 0600;
constexpr const char* kTokenFileName = "extension_bridge_token.json";

std::string dump_json(const Json& j, int indent = -1) {
  // Invalid UTF-8 is replaced rather than thrown on, so odd text in an event cannot stop a write.
  return j.dump(indent, ' ', false, Json::error_handler_t::replace);
}

bool write_private(const fs::path& path, const std::string& text, const char* what) {
  std::error_code ec;
  // The result is ignored because a folder that could not be made shows up as a failed write
  // below.
  fs::create_directories(path.parent_path(), ec);
  std::string error;
  if (write_file_atomic(path, text, &error, path.filename().string() + ".tmp", kSecretFileMode)) return true;
  log_swallowed_exception_once(std::string("receiver.") + what, std::string(what) + " not written", {{"error", error}});
  return false;
}

}  // namespace

fs::path receiver_state_folder(const std::string& subdir) {
  auto base = platform::local_app_data_dir();
  return (base ? *base : platform::home_dir()) / (subdir.empty() ? tool_id() : subdir);
}

std::string reusable_token(const fs::path& folder, const std::string& slug) {
  // A token file is a few dozen bytes; anything but a small regular file is not one.
  auto text = read_regular_file(folder / kTokenFileName, std::size_t{64} * 1024);
  if (!text) return {};
  const Json j = read_json_bounded(*text).value;
  if (!j.is_object()) return {};
  const auto tool = j.find("tool");
  const auto token = j.find("token");
  // A token stored under another slug is not reused.
  if (tool == j.end() || !tool->is_string() || *tool != slug) return {};
  if (token == j.end() || !token->is_string()) return {};
  return plausible_token(token->get<std::string>()) ? token->get<std::string>() : std::string();
}

void write_token_file(const fs::path& folder, const std::string& slug, const std::string& token) {
  write_private(folder / kTokenFileName, dump_json(Json{{"tool", slug}, {"token", token}}) + "\n", "token_file");
}

BridgeInfoWriter::BridgeInfoWriter(fs::path path, std::function<Json(const std::optional<std::string>&)> describe)
    : path_(std::move(path)), describe_(std::move(describe)) {}

BridgeInfoWriter::~BridgeInfoWriter() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    due_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
}

void BridgeInfoWriter::write_now(const std::optional<std::string>& last_event) {
  write_private(path_, dump_json(describe_(last_event), 2) + "\n", "bridge_info");
}

void BridgeInfoWriter::start() {
  write_now(std::nullopt);
  thread_ = std::thread([this] {
    platform::set_current_thread_name("receiver_info");
    run_thread_guarded("receiver_info", [this] { run(); });
  });
}

void BridgeInfoWriter::request(std::optional<std::string> last_event) {
  std::lock_guard lock(mutex_);
  last_event_ = std::move(last_event);
  // Only the first request after a write wakes the writer; later ones join the write it is making or
  // pacing (waking it for each would cost a thread switch per event).
  if (requested_++ == written_) due_.notify_all();
}

void BridgeInfoWriter::run() {
  std::unique_lock lock(mutex_);
  std::chrono::steady_clock::time_point next_turn{};
  for (;;) {
    due_.wait(lock, [this] { return stop_ || requested_ > written_; });
    // A stop with a request still pending falls through and writes it before the thread ends.
    if (requested_ <= written_) return;  // stopping, with nothing left to write
    // Requests arriving meanwhile join this write.
    due_.wait_until(lock, next_turn, [this] { return stop_ || urgent_; });
    urgent_ = false;
    // Both values are copied under the lock, which is then released so `request` never waits for
    // the disk. With `requested_` at 5 the target is 5; a request during the write makes it 6, and
    // the next pass sees 6 > 5 and writes again.
    const std::uint64_t target = requested_;
    const std::optional<std::string> last_event = last_event_;
    lock.unlock();
    try {
      write_now(last_event);
    } catch (...) {
      log_swallowed_exception("bridge info not written");
    }
    next_turn = std::chrono::steady_clock::now() + kMinInterval;
    lock.lock();
    // Reached after a failed write too, so a failure is not retried until the next request.
    written_ = target;
    due_.notify_all();
  }
}

bool BridgeInfoWriter::flush(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  if (!thread_.joinable()) return true;
  const std::uint64_t wanted = requested_;
  if (written_ < wanted) {
    // If a write is already running, the flag stays set and lets the following one skip its
    // pacing.
    urgent_ = true;
    due_.notify_all();
  }
  return due_.wait_for(lock, timeout, [&] { return written_ >= wanted; });
}

void BridgeInfoWriter::close() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    due_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
  std::error_code ec;
  fs::remove(path_, ec);
}

}  // namespace quillet
