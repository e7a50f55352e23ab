/*
 * Keeps one journal of JSON lines per conversation, from which its messages can be restored after
 * a crash. open creates the file and its handle; update_meta, write_message and write_batch append
 * through that handle, which remembers the sequence number, hashes and batches that decide what is
 * skipped and what a compaction keeps. close_only or close_and_delete ends the handle, and later
 * writes through it are refused. Scanning, restoring and purging need only paths and go by file
 * name and folder. Standard exceptions in these operations are logged and become a null, false,
 * zero or empty result.
 */
#include "core/save/crash_buffer/crash_buffer.h"

#include <algorithm>
#include <fstream>

#include "common/base64.h"
#include "common/digest.h"
#include "common/env.h"
#include "common/file_io.h"
#include "common/text.h"
#include "common/time_text.h"
#include "core/save/crash_buffer/buffer_images.h"
#include "core/save/crash_buffer/buffer_names.h"
#include "core/save/crash_buffer/buffer_restore.h"
#include "core/settings/settings_schema.h"
#include "core/settings/settings_store.h"
#include "platform/folders.h"
#include "platform/private_folder.h"

namespace quillet {

namespace fs = std::filesystem;
namespace names = crash_buffer_names;
namespace images = crash_buffer_images;

namespace {

// Days beyond this would overflow the clock arithmetic; nothing can be that old anyway.
constexpr int max_auto_delete_days = 100000;
constexpr std::size_t synthetic_id_content_chars = 200;
constexpr std::size_t synthetic_id_digest_digits = 16;

// Compact output with line breaks inside strings escaped, so a record always takes exactly one
// line. Ill-formed UTF-8 is replaced instead of raising an exception.
std::string dump_line(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string meta_line(const std::string& title, const std::string& url) {
  return dump_line(Json{{"_meta", true}, {"ts", utc_iso_now()}, {"title", title}, {"url", url}}) + "\n";
}

// The temporary file of a compaction; its name never matches a buffer name.
fs::path compaction_temp(const fs::path& buffer_file) {
  // It lies beside the journal, so that taking the journal's place is a rename within one folder.
  return buffer_file.parent_path() / ("." + buffer_file.filename().string() + ".compact");
}

std::string normalized_role(std::string_view role) {
  const std::string r = ascii_lower(trim(make_valid_utf8(role)));
  return r.empty() ? "message" : r;
}

// The record's line: seq and ts first, then the message fields, then the batch fields.
std::string compose_line(std::int64_t seq, const std::string& ts, const std::string& body_dump,
                         const std::optional<BatchPosition>& batch) {
  std::string line = "{\"seq\":" + std::to_string(seq) + ",\"ts\":" + dump_line(Json(ts)) + ",";
  // Drops the outer braces of the dumped object so that its members continue the line begun above:
  // seq 3 and {"msg_id":"a"} become {"seq":3,"ts":"...","msg_id":"a"}. The body must therefore be
  // an object with at least one member.
  line.append(body_dump, 1, body_dump.size() - 2);
  if (batch) {
    line.append(",\"batch_id\":").append(dump_line(Json(batch->batch_id)));
    line.append(",\"batch_index\":").append(std::to_string(batch->index));
    line.append(",\"batch_size\":").append(std::to_string(batch->size));
  }
  line.append("}\n");
  return line;
}

// A position with a blank id or a negative number counts as no batch at all; write_message then
// treats the record as a loose message. select_records asks for the same three conditions when it
// reads the line back.
bool is_batch(const std::optional<BatchPosition>& batch) {
  return batch && !batch->batch_id.empty() && batch->index >= 0 && batch->size >= 0;
}

// File times run on a clock of their own; auto_purge can compare them with its cutoff only after
// this conversion.
std::chrono::system_clock::time_point to_system_time(fs::file_time_type t) {
  return std::chrono::time_point_cast<std::chrono::system_clock::duration>(std::chrono::file_clock::to_sys(t));
}

fs::path local_data_base() {
  if (auto base = platform::local_app_data_dir()) return *base;
  return platform::home_dir();
}

BufferLogger program_logger() {
  return BufferLogger{[](std::string_view m, const LogContext& c) { log_info(m, c); },
                      [](std::string_view m, const LogContext& c) { log_warning(m, c); }};
}

}  // namespace

// ---- manager -----------------------------------------------------------------------------

BufferManager::BufferManager(const std::string& edition, fs::path folder, bool enabled,
                             std::optional<int> auto_delete_days, std::optional<BufferLogger> logger)
    : edition_(names::usable_edition_name(trim(edition))),
      folder_(std::move(folder)),
      enabled_(enabled),
      logger_(std::move(logger)) {
  set_auto_delete_days(auto_delete_days);
  // A disabled manager leaves the disk alone. The result is not needed here, since open makes sure
  // of the folder again before each new file.
  if (enabled_) ensure_folder();
}

void BufferManager::set_auto_delete_days(std::optional<int> days) {
  // Zero and negative numbers mean that nothing is ever deleted by age.
  auto_delete_days_ = days && *days > 0 ? days : std::nullopt;
}

void BufferManager::info(std::string_view message, const LogContext& context) const {
  if (!logger_ || !logger_->info) return;
  // A logger that throws must not turn a finished write into a failure, nor let an exception out
  // of the catch blocks that log through here.
  try {
    logger_->info(message, context);
  } catch (...) {
  }
}

void BufferManager::warning(std::string_view message, const LogContext& context) const {
  if (!logger_ || !logger_->warning) return;
  try {
    logger_->warning(message, context);
  } catch (...) {
  }
}

bool BufferManager::ensure_folder() {
  const auto result = platform::ensure_private_folder(folder_);
  if (!result.exists) {
    warning("crash_buffer folder create failed", {{"path", folder_.string()}, {"error", result.error}});
    return false;
  }
  if (result.restriction == platform::AccessRestriction::failed)
    info("crash_buffer ACL apply skipped", {{"path", folder_.string()}, {"error", result.error}});
  return true;
}

// True only for a name of this edition directly inside this manager's folder. Both folders are
// made absolute and resolved, so different spellings of the same place compare equal. The last
// component is judged by its name and is not resolved; restore looks separately at whether it is a
// link. Any error counts as not owned.
bool BufferManager::owns_buffer_path(const fs::path& path) const {
  try {
    const auto parsed = names::parse_file_name(path.filename().string());
    if (!parsed || parsed->edition != edition_ || !path.has_parent_path()) return false;
    std::error_code ec;
    const fs::path parent = fs::weakly_canonical(fs::absolute(path.parent_path()), ec);
    if (ec) return false;
    const fs::path folder = fs::weakly_canonical(fs::absolute(folder_), ec);
    return !ec && parent == folder;
  } catch (...) {
    return false;
  }
}

// ---- opening and writing -----------------------------------------------------------------

std::shared_ptr<BufferHandle> BufferManager::open(const std::optional<std::string>& conversation_id,
                                                  const std::optional<std::string>& title,
                                                  const std::optional<std::string>& url) {
  // Null is the normal answer of a disabled manager; the writing and closing methods accept a null
  // handle and do nothing.
  if (!enabled_) return nullptr;
  fs::path path = folder_;
  try {
    if (!ensure_folder()) {
      warning("crash_buffer open failed", {{"path", folder_.string()}, {"error", "folder missing"}});
      return nullptr;
    }
    std::string id = conversation_id ? trim(*conversation_id) : std::string();
    if (!id.empty() && !names::is_usable_conversation_id(id)) {
      // Ids come from page addresses and extension events; one that could leave the folder or
      // break the name pattern is not used as a file name.
      info("crash_buffer id not usable, pending id used",
           {{"conversation_id", utf8_truncate(make_valid_utf8(id), 300)}});
      id.clear();
    }
    if (id.empty()) id = names::new_pending_id();
    const std::string start = names::start_stamp(std::chrono::system_clock::now());
    path = folder_ / names::file_name(edition_, id, start);
    std::string error;
    // The start stamp counts whole seconds, so two openings of one conversation within a second
    // ask for the same name. Exclusive creation detects this instead of sharing the file, and one
    // retry adds a random ending to the id, such as "abc-" and 8 digits. The hyphen keeps the name
    // within the pattern, and a pending id still begins with its prefix.
    auto created = create_file_exclusive(path, {}, &error, platform::private_file_mode);
    if (created == ExclusiveResult::exists) {
      id += "-" + random_hex(8);
      path = folder_ / names::file_name(edition_, id, start);
      created = create_file_exclusive(path, {}, &error, platform::private_file_mode);
      if (created == ExclusiveResult::exists) error = "file exists";
    }
    if (created != ExclusiveResult::created) {
      warning("crash_buffer open failed", {{"path", path.string()}, {"error", error}});
      return nullptr;
    }
    fsync_dir(folder_);
    auto handle = std::make_shared<BufferHandle>();
    handle->path_ = path;
    handle->conversation_id_ = id;
    handle->pending_ = starts_with(id, names::pending_prefix);
    handle->start_stamp_ = start;
    // A failed meta record is only logged: the journal is usable without a title or address.
    if (title || url) update_meta(handle.get(), title.value_or(""), url.value_or(""));
    return handle;
  } catch (const std::exception& e) {
    warning("crash_buffer open failed", {{"path", path.string()}, {"error", e.what()}});
    return nullptr;
  }
}

bool BufferManager::append(BufferHandle& handle, std::string_view lines, std::string* error) {
  return append_lines_durable(handle.path_, lines, error);
}

bool BufferManager::update_meta(BufferHandle* handle, std::string_view title, std::string_view url) {
  if (!handle || handle->closed_) return false;
  try {
    const std::string t = trim(make_valid_utf8(title));
    const std::string u = trim(make_valid_utf8(url));
    // Compared with the last pair written, so repeated calls with the same title and address add
    // no lines. A pair with nothing in it is not written either.
    if ((t == handle->current_title_ && u == handle->current_url_) || (t.empty() && u.empty())) return false;
    std::string error;
    if (!append(*handle, meta_line(t, u), &error)) {
      warning("crash_buffer meta write failed", {{"path", handle->path_.string()}, {"error", error}});
      return false;
    }
    // Set only after the append, so a failed write is tried again on the next call. The current
    // pair may hold blanks, while the last values keep what was known: after ("A", "u1") and ("",
    // "u2") the last values are "A" and "u2". That is what buffer_title_and_url finds in the
    // journal, and what a compaction has to preserve.
    handle->current_title_ = t;
    handle->current_url_ = u;
    if (!t.empty()) handle->last_title_ = t;
    if (!u.empty()) handle->last_url_ = u;
    return true;
  } catch (const std::exception& e) {
    warning("crash_buffer meta write failed", {{"path", handle->path_.string()}, {"error", e.what()}});
    return false;
  }
}

// Stores the picture's bytes once and returns the file name, or an empty string when it could not
// be stored. The cheap key answers repeats before anything is decoded; only a picture new to this
// handle is decoded, measured and hashed.
std::optional<std::string> BufferManager::store_image(BufferHandle& handle, const std::string& data_uri) {
  const std::string key = images::cheap_key(data_uri);
  if (const auto it = handle.image_ref_by_key_.find(key); it != handle.image_ref_by_key_.end()) return it->second;
  std::string& ref = handle.image_ref_by_key_[key];  // stays "" unless stored: tried once per handle
  const auto decoded = images::decode_data_uri(data_uri);
  if (!decoded) return ref;
  const std::uint64_t size = decoded->bytes.size();
  // Two limits apply, one for the single picture and one for all that this handle has stored. The
  // total counts only files that were really created.
  if (size > max_image_bytes || handle.image_bytes_ + size > max_image_bytes_per_handle) {
    info("crash_buffer image not stored",
         {{"path", handle.path_.string()}, {"bytes", size}, {"stored_bytes", handle.image_bytes_}});
    return ref;
  }
  const std::string name = sha256_hex(decoded->bytes) + "." + images::extension_for_media_type(decoded->media_type);
  const fs::path folder = names::image_folder(handle.path_);
  std::string error;
  if (!platform::make_private_subfolder(folder, &error)) {
    warning("crash_buffer image store failed", {{"path", folder.string()}, {"error", error}});
    return ref;
  }
  switch (create_file_exclusive(folder / name, decoded->bytes, &error, platform::private_file_mode)) {
    case ExclusiveResult::created:
      handle.image_bytes_ += size;
      break;
    // The name is the digest of the bytes, so an existing file stands for the same picture,
    // perhaps from a URI that was written differently. It counts as stored but adds nothing to the
    // total.
    case ExclusiveResult::exists:
      break;
    case ExclusiveResult::failed:
      warning("crash_buffer image store failed", {{"path", (folder / name).string()}, {"error", error}});
      return ref;
  }
  ref = name;
  return ref;
}

// Replaces the data of each picture by the name of its stored file, so the journal lines stay
// short. A block with data loses any img_ref it came with, and a failed store leaves the reference
// blank while alt, src and title are still recorded. A block without data keeps its img_ref.
Json BufferManager::build_image_blocks(BufferHandle& handle, const std::vector<ImageBlock>& blocks) {
  Json out = Json::array();
  for (const auto& block : blocks) {
    std::string ref = trim(block.img_ref);
    const std::string data_uri = trim(block.data_uri);
    if (!data_uri.empty()) {
      try {
        ref = store_image(handle, data_uri).value_or("");
      } catch (const std::exception& e) {
        warning("crash_buffer image store failed", {{"path", handle.path_.string()}, {"error", e.what()}});
        ref.clear();
      }
    }
    out.push_back(Json{{"alt", make_valid_utf8(block.alt)},
                       {"src", trim(make_valid_utf8(block.src))},
                       {"title", trim(make_valid_utf8(block.title))},
                       {"img_ref", make_valid_utf8(ref)}});
  }
  return out;
}

std::optional<Json> BufferManager::message_body(BufferHandle& handle, const std::optional<std::string>& message_id,
                                                std::string_view role, std::string_view content,
                                                const std::vector<CodeBlock>& code_blocks,
                                                const std::vector<ImageBlock>& image_blocks) {
  const std::string text = make_valid_utf8(content);
  // Decided before anything else, so a blank message neither uses up a synthetic number nor stores
  // a picture.
  if (trim(text).empty()) return std::nullopt;
  const std::string r = normalized_role(role);
  std::string id = message_id ? trim(make_valid_utf8(*message_id)) : std::string();
  if (id.empty()) {
    // With counter 3 and role "user" the id is "synth-user-3-" and 16 digest digits of the first
    // 200 characters. The counter tells two messages of identical text apart; the same sequence of
    // messages gets the same ids again only if the counter is reset first.
    id = "synth-" + r + "-" + std::to_string(handle.synthetic_counter_) + "-" +
         sha256_hex(utf8_truncate(text, synthetic_id_content_chars)).substr(0, synthetic_id_digest_digits);
    ++handle.synthetic_counter_;
  }
  // The hash covers the text alone, without the code and picture blocks; write_message compares it
  // to decide whether a message has changed.
  Json body{{"msg_id", id}, {"role", r}, {"content", text}, {"content_hash", "sha256:" + sha256_hex(text)}};
  if (!code_blocks.empty()) {
    Json code = Json::array();
    for (const auto& c : code_blocks)
      code.push_back(Json{{"body", make_valid_utf8(c.body)}, {"lang", trim(make_valid_utf8(c.lang))}});
    body["code_blocks"] = std::move(code);
  }
  if (!image_blocks.empty()) body["image_blocks"] = build_image_blocks(handle, image_blocks);
  return body;
}

// Appends one message. False means that nothing was written: no open handle, blank text, an
// unchanged message or a failed append.
bool BufferManager::write_message(BufferHandle* handle, const std::optional<std::string>& message_id,
                                  std::string_view role, std::string_view content,
                                  const std::vector<CodeBlock>& code_blocks,
                                  const std::vector<ImageBlock>& image_blocks,
                                  const std::optional<BatchPosition>& batch) {
  if (!handle || handle->closed_) return false;
  std::string id;
  try {
    auto body = message_body(*handle, message_id, role, content, code_blocks, image_blocks);
    if (!body) return false;
    id = (*body)["msg_id"].get<std::string>();
    const std::string hash = (*body)["content_hash"].get<std::string>();
    const bool batch_record = is_batch(batch);
    // Loose messages are skipped when the last text written under their id is the same. Batch
    // records are always written, because leaving one out would make the batch incomplete on
    // restore.
    if (!batch_record) {
      const auto it = handle->last_hash_by_id_.find(id);
      if (it != handle->last_hash_by_id_.end() && it->second == hash) return false;
    }
    const std::int64_t seq = handle->last_seq_ + 1;
    const std::string line = compose_line(seq, utc_iso_now(), dump_line(*body), batch_record ? batch : std::nullopt);
    std::string error;
    if (!append(*handle, line, &error)) {
      warning("crash_buffer write failed", {{"path", handle->path_.string()}, {"msg_id", id}, {"error", error}});
      return false;
    }
    // The handle changes only once the line is in the file, so a failed write uses up no sequence
    // number and the same message can be sent again.
    handle->last_seq_ = seq;
    if (!batch_record) handle->last_hash_by_id_[id] = hash;
    // Lines written this way are not held in memory as chosen or latest batch, so from now on
    // compact_if_large leaves this journal alone; rewriting it would lose them.
    if (batch_record) handle->loose_batch_records_ = true;
    return true;
  } catch (const std::exception& e) {
    warning("crash_buffer write failed", {{"path", handle->path_.string()}, {"msg_id", id}, {"error", e.what()}});
    return false;
  }
}

bool BufferManager::write_message(BufferHandle* handle, const Message& message,
                                  const std::optional<BatchPosition>& batch) {
  return write_message(handle, message.msg_id, message.role, message.text, message.code_blocks, message.image_blocks,
                       batch);
}

// Appends a whole conversation as one batch and returns the number of records written; 0 also when
// it equals the previous batch. All bodies are built before the first byte is written, since the
// batch size stands in every line and blank messages do not count towards it.
std::size_t BufferManager::write_batch(BufferHandle* handle, std::string_view batch_id,
                                       const std::vector<Message>& messages, bool reset_synthetic_counter) {
  if (!handle || handle->closed_ || batch_id.empty()) return 0;
  try {
    // Without the reset, messages that lack an id would get new synthetic ids in every batch, and
    // the comparison with the previous batch could not find them equal.
    if (reset_synthetic_counter) handle->reset_synthetic_counter();
    std::vector<std::string> bodies;
    bodies.reserve(messages.size());
    std::string signature;
    for (const auto& m : messages) {
      auto body = message_body(*handle, m.msg_id, m.role, m.text, m.code_blocks, m.image_blocks);
      if (!body) continue;  // numbered without the blank ones, so the batch stays complete
      bodies.push_back(dump_line(*body));
      signature.append(bodies.back()).push_back('\n');
    }
    // The signature holds the bodies only. Sequence numbers, time and batch id change with every
    // call and would make each batch look new.
    if (bodies.empty() || signature == handle->last_batch_body_) return 0;
    const std::string ts = utc_iso_now();
    BatchPosition position{make_valid_utf8(batch_id), 0, static_cast<std::int64_t>(bodies.size())};
    std::string lines;
    lines.reserve(signature.size() + bodies.size() * (96 + position.batch_id.size()));
    for (std::size_t i = 0; i < bodies.size(); ++i) {
      position.index = static_cast<std::int64_t>(i);
      // After sequence number 10, three bodies get 11, 12 and 13, and the handle moves on by the
      // size, 3, once the append has succeeded.
      lines += compose_line(handle->last_seq_ + 1 + position.index, ts, bodies[i], position);
    }
    std::string error;
    // One append for the whole batch, so the handle is updated either for all its lines or for
    // none.
    if (!append(*handle, lines, &error)) {
      warning("crash_buffer write failed",
              {{"path", handle->path_.string()}, {"batch_id", position.batch_id}, {"error", error}});
      return 0;
    }
    handle->last_seq_ += position.size;
    handle->last_batch_body_ = std::move(signature);
    // Every batch written here is complete: a restore takes the largest, the latest on a tie.
    if (position.size >= handle->chosen_batch_size_) {
      handle->chosen_batch_size_ = position.size;
      handle->chosen_batch_lines_ = lines;
    }
    // Moved last, because the chosen batch may just have been copied from the same text.
    handle->latest_batch_lines_ = std::move(lines);
    compact_if_large(*handle);
    return bodies.size();
  } catch (const std::exception& e) {
    warning("crash_buffer write failed", {{"path", handle->path_.string()}, {"error", e.what()}});
    return 0;
  }
}

// Rewrites a grown journal with one meta record, the batch a restore would choose and the latest
// batch if that is another one. Loose messages written earlier are dropped as well, which changes
// nothing for a restore: select_records ignores them as soon as the journal has a batch.
void BufferManager::compact_if_large(BufferHandle& handle) {
  if (handle.loose_batch_records_) return;
  std::error_code ec;
  const auto size = fs::file_size(handle.path_, ec);
  const bool same = handle.chosen_batch_lines_ == handle.latest_batch_lines_;
  const std::uint64_t needed = handle.chosen_batch_lines_.size() + (same ? 0 : handle.latest_batch_lines_.size());
  // Both limits must be passed. If the batches to keep take 1,000,000 bytes, the journal must
  // exceed 4,000,000 as well as compaction_bytes_. The factor prevents a rewrite after every batch
  // when the conversation itself is large, since a fresh journal has to grow about fourfold first.
  if (ec || size <= compaction_bytes_ || size <= 4 * needed) return;
  std::string content;
  content.reserve(needed + 512);
  if (!handle.last_title_.empty() || !handle.last_url_.empty())
    content = meta_line(handle.last_title_, handle.last_url_);
  content += handle.chosen_batch_lines_;
  // The order matters to a later restore, which breaks ties between equally large batches by the
  // position in the file.
  if (!same) content += handle.latest_batch_lines_;
  std::string error;
  // The journal is replaced in one rename: a crash leaves the old journal or the new one.
  if (!write_file_atomic(handle.path_, content, &error, compaction_temp(handle.path_).filename().string(),
                         platform::private_file_mode)) {
    info("crash_buffer compaction skipped", {{"path", handle.path_.string()}, {"error", error}});
    return;
  }
  info("crash_buffer compacted",
       {{"path", handle.path_.string()}, {"bytes_before", size}, {"bytes_after", content.size()}});
}

// ---- renaming and closing ----------------------------------------------------------------

bool BufferManager::rename_to_real(BufferHandle* handle, std::string_view real_id) {
  if (!handle || handle->closed_) return false;
  try {
    const std::string id = trim(real_id);
    if (id.empty()) return false;
    // Already under this id, so a repeated call succeeds without touching the disk.
    if (!handle->pending_ && handle->conversation_id_ == id) return true;
    // An id with the pending prefix is refused because scan_orphans recognises pending buffers by
    // that prefix alone.
    if (!names::is_usable_conversation_id(id) || starts_with(id, names::pending_prefix)) {
      info("crash_buffer rename refused", {{"conversation_id", utf8_truncate(make_valid_utf8(id), 300)}});
      return false;
    }
    // The start stamp of the opening is kept, so the new name still tells when the journal began.
    const fs::path target = folder_ / names::file_name(edition_, id, handle->start_stamp_);
    std::string error;
    // An existing target is not overwritten. On failure the handle keeps its old path and pending
    // state, so writing goes on there and the rename can be tried again.
    if (!rename_no_replace(handle->path_, target, &error)) {
      info("crash_buffer rename deferred", {{"path", handle->path_.string()}, {"error", error}});
      return false;
    }
    // Taken from the old path, so this has to happen before path_ changes below. A picture folder
    // that cannot follow is only logged, and the rename of the journal still counts as done.
    const fs::path old_images = names::image_folder(handle->path_);
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(old_images, ec)) &&
        !rename_no_replace(old_images, names::image_folder(target), &error))
      info("crash_buffer image dir rename deferred", {{"path", old_images.string()}, {"error", error}});
    fsync_dir(folder_);
    handle->path_ = target;
    handle->conversation_id_ = id;
    handle->pending_ = false;
    return true;
  } catch (const std::exception& e) {
    info("crash_buffer rename deferred", {{"path", handle->path_.string()}, {"error", e.what()}});
    return false;
  }
}

void BufferManager::delete_buffer_files(const fs::path& path) {
  std::error_code ec;
  // A compaction that was cut off can leave this file behind, and scan_orphans would not list it
  // because of its name.
  fs::remove(compaction_temp(path), ec);
  const fs::path folder = names::image_folder(path);
  fs::remove_all(folder, ec);
  if (ec && ec != std::errc::no_such_file_or_directory)
    warning("crash_buffer image dir purge failed", {{"path", folder.string()}, {"error", ec.message()}});
}

bool BufferManager::close_only(BufferHandle* handle) {
  if (!handle || handle->closed_) return false;
  handle->closed_ = true;
  // The sequence number rises only with messages, so above 0 the journal has content and stays on
  // disk for a later restore.
  if (handle->last_seq_ > 0) return true;
  // Nothing but meta records: such a buffer holds nothing to recover.
  return purge_path(handle->path_);
}

bool BufferManager::close_and_delete(BufferHandle* handle) {
  if (!handle || handle->closed_) return false;
  // Set before the purge, so the handle accepts no more writes even if the file cannot be removed.
  handle->closed_ = true;
  return purge_path(handle->path_);
}

bool BufferManager::purge_path(const fs::path& path) {
  try {
    if (!owns_buffer_path(path)) {
      warning("crash_buffer purge refused", {{"path", path.string()}});
      return false;
    }
    // Pictures go before the journal: if the process ends in between, the journal is still there
    // for scan_orphans to find, and the purge can be repeated.
    delete_buffer_files(path);
    std::error_code ec;
    fs::remove(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
      warning("crash_buffer purge failed", {{"path", path.string()}, {"error", ec.message()}});
      return false;
    }
    // True means that nothing is left under this name, which includes a file that was already
    // gone.
    return !fs::exists(fs::symlink_status(path, ec));
  } catch (const std::exception& e) {
    warning("crash_buffer purge failed", {{"path", path.string()}, {"error", e.what()}});
    return false;
  }
}

// ---- orphans -----------------------------------------------------------------------------

std::vector<BufferInfo> BufferManager::scan_orphans() const {
  // Lists the journals of this edition by name, oldest first. Handles are not consulted, so a
  // journal that is still open is listed too. An error on one entry skips that entry; an error of
  // the iteration ends the scan with what was found so far.
  std::vector<BufferInfo> found;
  try {
    std::error_code ec;
    for (auto it = fs::directory_iterator(folder_, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      std::error_code entry_ec;
      // is_regular_file follows links, so a link to a file needs the second test to be left out.
      if (!it->is_regular_file(entry_ec) || it->is_symlink(entry_ec)) continue;
      const std::string name = it->path().filename().string();
      const auto parsed = names::parse_file_name(name);
      if (!parsed || parsed->edition != edition_) continue;
      const auto modified = fs::last_write_time(it->path(), entry_ec);
      if (entry_ec) continue;
      found.push_back(BufferInfo{it->path(), parsed->edition, parsed->conversation_id, parsed->start_stamp,
                                 to_system_time(modified),
                                 starts_with(parsed->conversation_id, names::pending_prefix)});
    }
  } catch (const std::exception& e) {
    warning("crash_buffer scan failed", {{"path", folder_.string()}, {"error", e.what()}});
  }
  // Directory order is unspecified; the path as second criterion gives files of equal time a fixed
  // order.
  std::stable_sort(found.begin(), found.end(), [](const BufferInfo& a, const BufferInfo& b) {
    return a.modified != b.modified ? a.modified < b.modified : a.path < b.path;
  });
  return found;
}

namespace {
// Restores `data_uri` of every picture block whose stored file is in the buffer's picture folder.
void rehydrate_images(std::vector<Json>& records, const fs::path& image_folder) {
  std::unordered_map<std::string, std::optional<std::string>> cache;
  for (auto& record : records) {
    const auto blocks = record.find("image_blocks");
    if (blocks == record.end() || !blocks->is_array()) continue;
    for (auto& block : *blocks) {
      if (!block.is_object()) continue;
      const auto ref_it = block.find("img_ref");
      if (ref_it == block.end() || !ref_it->is_string()) continue;
      const std::string ref = ref_it->get<std::string>();
      if (!images::is_stored_image_name(ref)) continue;  // never a path out of the folder
      // Each picture file is read at most once, however many blocks name it. A file that is
      // missing or too large is remembered as an empty slot, and its blocks simply get no
      // data_uri.
      auto [slot, fresh] = cache.try_emplace(ref);
      if (fresh) {
        const fs::path file = image_folder / ref;
        std::error_code ec;
        const auto status = fs::symlink_status(file, ec);
        if (!ec && fs::is_regular_file(status) && fs::file_size(file, ec) <= BufferManager::max_image_bytes && !ec)
          if (auto bytes = read_file(file))
            slot->second = "data:" + images::media_type_for_ref(ref) + ";base64," + base64_encode(*bytes);
      }
      if (slot->second) block["data_uri"] = *slot->second;
    }
  }
}
}  // namespace

std::vector<Json> BufferManager::restore(const fs::path& path) const {
  try {
    std::error_code ec;
    // The status is taken without following links, so a link that bears a buffer name is refused
    // like any other foreign path.
    if (!owns_buffer_path(path) || !fs::is_regular_file(fs::symlink_status(path, ec))) {
      warning("crash_buffer restore failed", {{"path", path.string()}, {"error", "not a buffer file of this folder"}});
      return {};
    }
    // Binary mode, because select_records computes line offsets from line lengths, and newline
    // translation would shift them.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      warning("crash_buffer restore failed", {{"path", path.string()}, {"error", last_os_error_text()}});
      return {};
    }
    auto selection = crash_buffer_restore::select_records(in);
    if (in.bad()) {
      warning("crash_buffer restore failed", {{"path", path.string()}, {"error", "read error"}});
      return {};
    }
    if (selection.skipped_lines > 0)
      info("crash_buffer restore skipped corrupt lines", {{"path", path.string()}, {"count", selection.skipped_lines}});
    rehydrate_images(selection.records, names::image_folder(path));
    // A member of a local object is not moved implicitly, so without the move every record would
    // be copied.
    return std::move(selection.records);
  } catch (const std::exception& e) {
    warning("crash_buffer restore failed", {{"path", path.string()}, {"error", e.what()}});
    return {};
  }
}

int BufferManager::auto_purge() {
  if (!auto_delete_days_ || *auto_delete_days_ > max_auto_delete_days) return 0;
  // With 30 days the cutoff lies 720 hours back, and a journal must be strictly older. The age
  // counts from the last write and not from the start stamp, so a journal still being written
  // stays out of reach.
  const auto cutoff = std::chrono::system_clock::now() - std::chrono::hours(24) * *auto_delete_days_;
  int deleted = 0;
  for (const auto& orphan : scan_orphans())
    if (orphan.modified < cutoff && purge_path(orphan.path)) ++deleted;
  if (deleted > 0) info("crash_buffer auto-purged old buffers", {{"count", deleted}, {"days", *auto_delete_days_}});
  return deleted;
}

// ---- builders and record views -----------------------------------------------------------

std::optional<int> auto_delete_days_from_setting(const Json& value) {
  if (!value.is_number_integer()) return std::nullopt;  // booleans and fractions do not count
  // Values past the clock's reach are kept as "too many days to ever delete anything".
  constexpr auto beyond = static_cast<std::uint64_t>(max_auto_delete_days) + 1;
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v == 0) return std::nullopt;
    // 30 stays 30, while 5,000,000,000 becomes 100,001. That fits an int and lies just above the
    // limit at which auto_purge stops deleting, so a huge number cannot wrap round to a small one.
    return static_cast<int>(std::min(v, beyond));
  }
  const auto v = value.get<std::int64_t>();
  if (v <= 0) return std::nullopt;
  // Zero and below have already returned, so the cast cannot turn a negative number into a huge
  // one.
  return static_cast<int>(std::min(static_cast<std::uint64_t>(v), beyond));
}

// Unreadable settings give a disabled manager without deletion by age: the missing switch reads as
// false, and value_of yields a null that counts as no number of days.
BufferManager build_crash_buffer_manager(const std::string& edition_name, const fs::path& subdir) {
  Json settings = Json::object();
  try {
    settings = load_settings();
  } catch (...) {
    log_swallowed_exception("crash_buffer settings unreadable, defaults used");
  }
  const auto value_of = [&](const char* key) {
    return settings.is_object() && settings.contains(key) ? settings[key] : Json();
  };
  return BufferManager(edition_name, local_data_base() / subdir,
                       read_bool_setting(settings, "CRASH_BUFFER_ENABLED").value_or(false),
                       auto_delete_days_from_setting(value_of("CRASH_BUFFER_AUTO_DELETE_DAYS")), program_logger());
}

// Enabled whatever the settings say and without deletion by age, so that journals can be listed
// and restored even when buffering is switched off. For " Foo " the folder is "Foo_Quillet/buffer"
// but the edition is "foo"; since the edition in a file name is compared exactly, only journals
// named in lower case are found.
BufferManager build_recovery_buffer_manager(const std::string& edition) {
  const std::string name = trim(edition);
  return BufferManager(ascii_lower(name), local_data_base() / (name + "_Quillet") / "buffer", true, std::nullopt,
                       program_logger());
}

// The same test as in select_records: only the boolean true counts, not 1 or "true".
bool is_meta_record(const Json& record) {
  if (!record.is_object()) return false;
  const auto it = record.find("_meta");
  return it != record.end() && it->is_boolean() && it->get<bool>();
}

// Accepts any JSON value without complaint: a field that is absent or of the wrong type counts as
// blank. A blank role becomes "message", and a blank msg_id leaves the message without an id.
Message message_from_buffer_record(const Json& record) {
  Message m;
  if (!record.is_object()) {
    m.role = "message";
    return m;
  }
  const auto text_of = [&](const char* key) {
    const auto it = record.find(key);
    return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  m.role = trim(text_of("role"));
  if (m.role.empty()) m.role = "message";
  m.text = text_of("content");
  if (std::string id = trim(text_of("msg_id")); !id.empty()) m.msg_id = std::move(id);
  if (const auto it = record.find("code_blocks"); it != record.end() && it->is_array())
    for (const auto& c : *it) m.code_blocks.push_back(code_block_from_json(c));
  if (const auto it = record.find("image_blocks"); it != record.end() && it->is_array())
    for (const auto& b : *it)
      if (b.is_object()) m.image_blocks.push_back(image_block_from_json(b));
  return m;
}

// The last nonblank value wins, separately for title and address: records ("A", "u1") and ("",
// "u2") give "A" and "u2". Records must be in journal order, as restore returns the meta records.
BufferTitleUrl buffer_title_and_url(const std::vector<Json>& records) {
  BufferTitleUrl out;
  for (const auto& record : records) {
    if (!is_meta_record(record)) continue;
    const auto title = record.find("title");
    if (title != record.end() && title->is_string() && !trim(title->get<std::string>()).empty())
      out.title = trim(title->get<std::string>());
    const auto url = record.find("url");
    if (url != record.end() && url->is_string() && !trim(url->get<std::string>()).empty())
      out.url = trim(url->get<std::string>());
  }
  return out;
}

}  // namespace quillet
