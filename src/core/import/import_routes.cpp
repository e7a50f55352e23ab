/*
 * Serves every path under /import: a table of rows binds method and route to a handler, and each
 * request gets a short-lived router object over the shared ImportServer. A run goes from an
 * archive path (picked, or uploaded with begin, chunk and end) to the listing, then to one save
 * per conversation, and ends when the page reads the progress. The session keeps the open archive
 * and the ledger between requests, while the cancel flag and the progress counters live in the
 * context. Handlers report failure by throwing RouteError, and archive errors are translated to it
 * in one place.
 */
#include "core/import/import_routes.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "common/digest.h"
#include "common/env.h"
#include "common/file_io.h"
#include "common/text.h"
#include "core/i18n/i18n.h"
#include "core/import/import_ledger.h"
#include "core/import/unattended_save.h"
#include "core/import/vendor_reader.h"
#include "core/log/logger.h"
#include "core/model/message.h"
#include "core/receiver/local_receiver.h"
#include "core/receiver/receiver_routes.h"
#include "core/save/output_dispatch.h"
#include "core/settings/settings_store.h"
#include "platform/folders.h"

namespace quillet {

namespace fs = std::filesystem;

namespace {

constexpr const char* kUntitled = "(無題)";
constexpr std::size_t kMaxConversationIdChars = 512;

/// Every answer under /import: never cached, no referrer, never sniffed.
const HeaderMap& safety_headers() {
  static const HeaderMap headers{
      {"cache-control", "no-store"}, {"referrer-policy", "no-referrer"}, {"x-content-type-options", "nosniff"}};
  return headers;
}

// Fields are copied over the initial "ok", so a body that has its own "ok" would win; handlers
// that answer false therefore build their answer without this helper.
Response ok_json(Json body) {
  Json answer{{"ok", true}};
  for (auto& [key, value] : body.items()) answer[key] = value;
  return json_response(200, answer);
}

// A missing name and an empty value both give an empty string, so callers cannot tell the two
// apart.
std::string first(const QueryMap& query, const char* name) {
  auto it = query.find(name);
  return it == query.end() || it->second.empty() ? std::string() : it->second.front();
}

/// A page-given archive path is only opened when it names an existing regular file on a local drive
/// (whatever its name: the archive reader judges the content); network and device paths are refused
/// before anything touches them.
fs::path checked_zip_path(const QueryMap& query) {
  const std::string raw = trim(first(query, "zip"));
  if (raw.empty()) throw RouteError{400, "zip_required"};
  // Windows takes "/" and "\\" alike: any two of them in front (/\server\share) name a network path.
  const auto separator = [](char c) { return c == '/' || c == '\\'; };
  // This test has to stay ahead of the file check below, because merely asking for the state of a
  // network path already contacts the server. "\\?\C:\a.zip" is refused too, as it begins with two
  // separators. An embedded null is refused because system calls would end the path there.
  if ((raw.size() >= 2 && separator(raw[0]) && separator(raw[1])) || starts_with(raw, "\\??\\") ||
      raw.find('\0') != std::string::npos)
    throw RouteError{400, "zip_path_refused"};
  fs::path path = utf8_to_path(raw);
  std::error_code ec;
  // With an error code the call answers false instead of throwing, so a path that cannot be
  // examined gets the same 404 as a missing one.
  if (!fs::is_regular_file(path, ec)) throw RouteError{404, "zip_not_found"};
  return path;
}

// Turns an archive error into an answer: a missing archive is a 404, and any other code is passed
// to the page unchanged with a 400.
RouteError error_of(const ExportError& e) {
  if (e.code() == "zip_not_found") return {404, "zip_not_found"};
  return {400, e.code()};
}

VendorReader reader_of(const ImportServer& ctx) {
  auto reader = reader_for(ctx.expected_kind);
  if (!reader) throw RouteError{501, "vendor_unsupported"};
  return *reader;
}

// The edition's name serves as the vendor in ledger keys and, lower-cased, in the parser's folder
// name, so changing it would separate a user from the records already stored. The destination must
// have an edition set.
std::string vendor_word(const ImportServer& ctx) { return ctx.destination.edition->edition_name; }

// Asked anew on each call, so a folder changed in the settings counts from the next request on. A
// handler that needs the root more than once should keep the first answer, as `save` does.
fs::path save_root(const ImportServer& ctx) {
  return ctx.destination.current_save_dir ? ctx.destination.current_save_dir() : ctx.destination.default_save_directory;
}

std::string checked_conversation_id(const QueryMap& query) { return first(query, "id"); }

// The limit is on characters, not bytes: 512 pass, 513 are refused.
void refuse_long_id(const std::string& id) {
  if (utf8_length(id) > kMaxConversationIdChars) throw RouteError{400, "id_invalid"};
}

// Integers are tested before numbers in general, since `is_number` is true for them as well and
// would turn 5 into 5.0. Null, arrays and objects all come out as null, so nothing nested gets
// through.
Json json_of_scalar(const RawJson& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number()) return v.get<double>();
  return nullptr;
}

/// Copies the known keys of a page-sent message into the program's JSON type; unknown keys (any
/// number of them) are never looked at.
Json message_json_of(const RawJson& m) {
  // A message that is no object yields an empty object rather than an error, which leaves the
  // decision to `normalize_messages`.
  Json out = Json::object();
  if (!m.is_object()) return out;
  for (const char* key : {"role", "text", "msg_id", "display_role", "attachment_only"})
    if (auto it = m.find(key); it != m.end()) out[key] = json_of_scalar(*it);
  // Copies one list of blocks, keeping only the named fields. An absent key or a value that is no
  // array leaves the key out. An element that is no object becomes an empty block, so the blocks
  // after it keep their positions.
  auto blocks = [&](const char* key, std::initializer_list<const char*> fields) {
    auto it = m.find(key);
    if (it == m.end() || !it->is_array()) return;
    Json list = Json::array();
    for (const RawJson& b : *it) {
      Json block = Json::object();
      if (b.is_object())
        for (const char* f : fields)
          if (auto fit = b.find(f); fit != b.end()) block[f] = json_of_scalar(*fit);
      list.push_back(std::move(block));
    }
    out[key] = std::move(list);
  };
  blocks("code_blocks", {"body", "lang"});
  blocks("image_blocks", {"alt", "src", "data_uri", "title", "img_ref", "inline", "gen", "render_as"});
  return out;
}

// One object per request, made and dropped inside the route's lambda. It refers to the context and
// to the request body without owning them, so it must not outlive the call; work handed to the
// main thread therefore captures copies and not `this`.
class ImportRouter {
 public:
  ImportRouter(ImportServer& ctx, const RouteCall& call)
      : ctx_(ctx), query_(parse_query(call.query_text)), body_(call.request.body) {}

  using Handler = Response (ImportRouter::*)();

  // Reports activity without a page name, so that the idle watch hears of saves as well as of
  // pings.
  void touch() { ctx_.pages.seen({}, import_steady_ms()); }

  Response page() {
    // The nonce is drawn once into `values` and used for both the document and the policy header;
    // a second draw for either would block the page's own script. The address prefix is what the
    // reader gives for an empty id. The frame header repeats the policy's ban on framing for
    // browsers that do not know `frame-ancestors`.
    const VendorReader reader = reader_of(ctx_);
    ImportPageValues values{ctx_.token,          vendor_word(ctx_),           get_lang(),    reader.parser_global,
                            reader.parser_entry, reader.conversation_url(""), random_hex(32)};
    const std::string html = ctx_.build_page ? ctx_.build_page(values) : build_import_page(values);
    return Response{200,
                    "text/html; charset=utf-8",
                    html,
                    {{"content-security-policy", import_page_policy(values.nonce)}, {"x-frame-options", "DENY"}}};
  }

  // A configured lookup takes precedence over the search beside the program. A file that is not
  // found and one that cannot be read give the same 404.
  Response parser() {
    const auto file = ctx_.parser_file ? ctx_.parser_file() : find_parser_file(vendor_word(ctx_));
    std::optional<std::string> bytes = file ? read_file(*file) : std::nullopt;
    if (!bytes) throw RouteError{404, "parser_missing"};
    return Response{200, "text/javascript; charset=utf-8", std::move(*bytes), {}};
  }

  Response list() {
    const fs::path path = checked_zip_path(query_);
    // A dropped archive that cannot be read, or is no service's export, is never asked for again: it
    // leaves the upload folder at once, so a person dropping wrong files first never runs into the
    // upload cap. (An archive of another service stays: the hand-off passes it on.)
    const auto let_go = [&] {
      // The session's hold on the archive ends before the file is discarded, since Windows
      // normally refuses to delete an open file. The lease taken in `list_archive` is gone by now,
      // as unwinding destroys it before the catch block runs.
      ctx_.session.close_archive();
      ctx_.uploads->discard(path);
    };
    try {
      return list_archive(path);
    } catch (const ExportError&) {
      let_go();
      throw;
    } catch (const RouteError& e) {
      // Other route errors, such as an unsupported vendor, say nothing against the file, so it
      // stays.
      if (e.code == "archive_empty" || e.code == "not_an_export") let_go();
      throw;
    }
  }

  Response list_archive(const fs::path& path) {
    ImportSession::Lease lease = ctx_.session.open(path);
    ExportZip& zip = lease.zip();
    const ExportKind detected = zip.kind();
    // No service's export at all: say that, rather than ask for an edition that cannot exist.
    if (detected == ExportKind::unknown)
      throw RouteError{400, zip.entries().empty() ? "archive_empty" : "not_an_export"};
    // Returned rather than thrown: the answer needs the two kinds as extra fields, and a throw
    // would pass through the catch blocks in `list`.
    if (detected != ctx_.expected_kind) {
      Json body{{"ok", false},
                {"error", "wrong_vendor"},
                {"detected", export_kind_value(detected)},
                {"expected", export_kind_value(ctx_.expected_kind)}};
      return json_response(400, body);
    }
    const VendorReader reader = reader_of(ctx_);
    // Cleared only after the kind check, so an archive of the wrong service does not undo a
    // pending stop.
    ctx_.cancel_flag.store(false);  // reading an archive starts a new run
    const std::vector<ConversationSummary> rows = reader.list_conversations(zip);
    // Listing starts a run: the ledger is read afresh, normal saves since the last run included.
    const ImportLedger ledger = ctx_.session.ledger(save_root(ctx_), ctx_.ledger_store, true);
    const std::string vendor = vendor_word(ctx_);
    Json list = Json::array();
    for (const ConversationSummary& r : rows)
      list.push_back(Json{{"id", r.conv_id},
                          {"title", r.title.empty() ? std::string(kUntitled) : r.title},
                          {"messages", r.message_count},
                          {"images", r.image_count},
                          {"branches", r.has_branches},
                          {"updated", r.update_time ? Json(*r.update_time) : Json(nullptr)},
                          {"imported", ledger_has(&ledger, vendor, r.conv_id)}});
    Json answer{{"conversations", std::move(list)}};
    // Only an empty listing tells where the reader looked, and only if the reader names such
    // places.
    if (rows.empty() && !reader.looks_in.empty()) answer["looked_in"] = reader.looks_in;
    return ok_json(std::move(answer));
  }

  // The id's length is checked before the archive is opened, so an oversized id costs no archive
  // work. The answer is joined as text around the dumped conversation, and invalid UTF-8 in it is
  // replaced instead of making the dump throw.
  Response conversation() {
    const VendorReader reader = reader_of(ctx_);
    const std::string id = checked_conversation_id(query_);
    refuse_long_id(id);
    ImportSession::Lease lease = ctx_.session.open(checked_zip_path(query_));
    const std::shared_ptr<const RawJson> raw = ctx_.session.conversation(lease, reader, id);
    if (!raw) throw RouteError{404, "conversation_not_found"};
    // The raw conversation is outside data: dumped as it is, never turned into the ordered type.
    return Response{
        200,
        kJsonContentType,
        "{\"ok\":true,\"conversation\":" + raw->dump(-1, ' ', false, RawJson::error_handler_t::replace) + "}",
        {}};
  }

  // Sizes are an extra for the page, so only a bad archive path is an error here. Whatever fails
  // later, an unsupported vendor included, is logged and answered with empty numbers.
  Response sizes() {
    const fs::path path = checked_zip_path(query_);
    Json conversations = Json::object();
    std::uint64_t unplaced = 0;
    try {
      ImportSession::Lease lease = ctx_.session.open(path);
      const VendorReader reader = reader_of(ctx_);
      if (reader.estimate_sizes) {
        const SizeMeasure measure = reader.estimate_sizes(lease.zip());
        for (const auto& [id, s] : measure.conversations)
          conversations[id] = Json{{"pictures", s.pictures}, {"copy", s.copy}, {"text", s.text}, {"cjk", s.cjk}};
        unplaced = measure.unplaced;
      }
    } catch (...) {
      log_swallowed_exception("import size measure failed");
      // The loop may have filled part of the object before the failure; half a measure would look
      // like a whole one, so both values start over.
      conversations = Json::object();
      unplaced = 0;
    }
    return ok_json(Json{{"conversations", std::move(conversations)}, {"unplaced", unplaced}});
  }

  // Sorted, so the answer does not depend on the order in the settings. Settings that cannot be
  // read are logged and do not fail the request.
  Response formats() {
    Json list = Json::array();
    try {
      std::vector<std::string> set = current_output_set(load_settings());
      std::sort(set.begin(), set.end());
      for (const std::string& f : set) list.push_back(f);
    } catch (...) {
      log_swallowed_exception("output formats not readable");
    }
    return ok_json(Json{{"formats", std::move(list)}});
  }

  Response texts() {
    const std::string lang = get_lang();
    return ok_json(Json{{"lang", lang}, {"texts", import_page_texts(lang)}});
  }

  // A read with side effects: it clears the stop and closes the archive, so asking for it in the
  // middle of a run would cancel a pending stop. `close_archive` runs under the progress mutex
  // here; `save` takes that mutex only while it holds no lease, and that order should be kept.
  Response progress() {
    std::lock_guard lock(ctx_.progress_mutex);
    const ImportProgressView& p = ctx_.progress;
    // Taken before the flag is cleared below, or the answer could not report the stop.
    const bool cancelled = ctx_.cancel_flag.load();
    // The page reads the progress once at the end of every run: a stop ends with that run, and the
    // archive is let go until the page asks for it again.
    ctx_.cancel_flag.store(false);
    ctx_.session.close_archive();
    return ok_json(Json{{"progress", Json{{"total", p.total},
                                          {"done", p.done},
                                          {"saved", p.saved},
                                          {"skipped", p.skipped},
                                          {"failed", p.failed},
                                          {"current", p.current},
                                          {"cancelled", cancelled},
                                          {"finished", p.finished},
                                          {"pdf_unavailable", p.pdf_unavailable}}}});
  }

  // Saves one conversation whose messages the page has already converted. The order matters:
  // pictures and files are attached to the messages first, because the save then takes the
  // messages over by move, and the counters change only once its result is known.
  Response save() {
    std::optional<RawJson> body = parse_outside_json(body_);
    if (!body || !body->is_object()) throw RouteError{400, "invalid_json"};
    auto messages_it = body->find("messages");
    if (messages_it == body->end() || !messages_it->is_array()) throw RouteError{400, "messages_required"};
    // A stop is noticed here, between conversations, and answered as a success that counts
    // nothing. A save already past this line runs to its end.
    if (ctx_.cancel_flag.load()) return ok_json(Json{{"cancelled", true}});
    auto text = [&](const char* key) {
      auto it = body->find(key);
      return it != body->end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    const std::string id = trim(text("id"));
    refuse_long_id(id);
    const std::string title = text("title");
    touch();
    {
      // The block keeps the lock short: the archive and disk work below must not hold up a
      // progress request.
      std::lock_guard lock(ctx_.progress_mutex);
      ctx_.progress.current = title;
    }
    Json list = Json::array();
    for (const RawJson& m : *messages_it) list.push_back(message_json_of(m));
    std::vector<Message> messages = normalize_messages(list);

    const VendorReader reader = reader_of(ctx_);
    const fs::path root = save_root(ctx_);
    ImageAttachResult images;
    FileAttachResult files;
    // Only a reader with both functions needs the archive, so for the others the page's "zip" is
    // not even looked at. The path goes through the same check as one given in the query.
    if (reader.build_asset_index && reader.attach_images) {
      ImportSession::Lease lease = ctx_.session.open(checked_zip_path(QueryMap{{"zip", {text("zip")}}}));
      const std::shared_ptr<const AssetIndex> index = ctx_.session.asset_index(lease, reader);
      images = reader.attach_images(messages, lease.zip(), *index);
      // Files need the raw conversation in addition to the messages. If the archive has none under
      // this id, they are left out and the save goes on.
      if (reader.attach_files)
        if (auto raw = ctx_.session.conversation(lease, reader, id))
          files = reader.attach_files(messages, *raw, lease.zip(), *index, root);
    }
    if (images.too_big || !files.too_large.empty())
      log_warning("import left out pictures or files over the size limit",
                  {{"conversation", id}, {"pictures", images.too_big}, {"files", Json(files.too_large)}});
    std::optional<double> updated;
    if (auto it = body->find("updated"); it != body->end() && it->is_number()) updated = it->get<double>();
    bool force = false;
    if (auto it = body->find("force"); it != body->end() && it->is_boolean()) force = it->get<bool>();

    // A group the reader gives no address (records without a conversation link) keeps none.
    const std::string url = reader.conversation_url && reader.conversation_url(id).empty() ? "" : text("url");
    // This is the request's own ledger object, so a record made in it during the save is handed on
    // to the session by `note_saved`. Without that step a later request of the run might not know
    // of it.
    ImportLedger ledger = ctx_.session.ledger(root, ctx_.ledger_store);
    const ImportSaveResult result =
        save_imported_conversation(ctx_.destination, std::move(messages), title, url, id, updated, &ledger, force);
    if (result.recorded) ctx_.session.note_saved(ledger, vendor_word(ctx_), id);
    {
      // `done` rises with each result, whatever it is: one saved, one skipped and one failed
      // conversation give done 3 and 1 for each of the others. An exception thrown earlier leaves
      // the counters alone. `pdf_unavailable` stays true once a single save has reported it.
      std::lock_guard lock(ctx_.progress_mutex);
      ImportProgressView& p = ctx_.progress;
      ++p.done;
      if (result.saved) ++p.saved;
      if (result.skipped_existing) ++p.skipped;
      if (!result.error.empty()) ++p.failed;
      p.pdf_unavailable = p.pdf_unavailable || result.pdf_unavailable;
    }
    // Comes after the counting, so that a failed write shows in the progress too. The page gets
    // only the general code, not the error text.
    if (!result.error.empty()) return json_error_response(500, "write_failed");
    return ok_json(Json{{"saved", result.saved},
                        {"skipped", result.skipped_existing},
                        {"base", result.base},
                        {"images", Json{{"total", images.total},
                                        {"filled", images.filled},
                                        {"missing", images.missing},
                                        {"too_big", images.too_big}}},
                        {"files", files.written},
                        {"files_too_large", Json(files.too_large)},
                        {"folder", path_to_utf8(root)}});
  }

  // Pages name themselves, so a reload (the old page closes, a new one pings) is no closing.
  Response ping() {
    ctx_.pages.seen(first(query_, "page"), import_steady_ms());
    return ok_json(Json::object());
  }

  // Uses `reader_for` and not `reader_of`, so a vendor without a reader gets a plain success here
  // instead of a 501.
  Response closed() {
    ctx_.pages.closed(first(query_, "page"), import_steady_ms());
    ctx_.session.close_archive();
    // What the reader kept for the page's next request has no page to serve any more.
    if (auto reader = reader_for(ctx_.expected_kind); reader && reader->release_cache) reader->release_cache();
    return ok_json(Json::object());
  }

  // A reader that cannot write unplaced pictures answers with files 0 and without the "images" and
  // "folder" fields, so the page must not count on those two.
  Response unplaced() {
    const fs::path path = checked_zip_path(query_);
    const VendorReader reader = reader_of(ctx_);
    if (!reader.write_unplaced) return ok_json(Json{{"files", 0}});
    ImportSession::Lease lease = ctx_.session.open(path);
    const UnplacedResult r = reader.write_unplaced(lease.zip(), save_root(ctx_));
    return ok_json(Json{{"files", r.files}, {"images", r.images}, {"folder", path_to_utf8(r.folder)}});
  }

  // Only raises the flag; `save` looks at it when it starts. The flag falls again when the
  // progress is read or the next archive is listed.
  Response cancel() {
    ctx_.cancel_flag.store(true);
    return ok_json(Json::object());
  }

  Response upload_begin() {
    std::optional<RawJson> body = parse_outside_json(body_);
    if (!body || !body->is_object()) throw RouteError{400, "invalid_json"};
    std::uint64_t size = 0;
    // A missing or null size is passed on as 0. The sign is tested before the conversion, because
    // -1 as an unsigned number would become a huge size. A fraction is cut off: 10.5 counts as 10.
    if (auto it = body->find("size"); it != body->end() && !it->is_null()) {
      if (!it->is_number() || it->get<double>() < 0) throw RouteError{400, "invalid_json"};
      size = it->get<std::uint64_t>();
    }
    std::string name;
    if (auto it = body->find("name"); it != body->end() && it->is_string()) name = it->get<std::string>();
    const UploadStore::Outcome out = ctx_.uploads->begin(name, size);
    if (out.status == UploadStore::Status::too_many) throw RouteError{413, "upload_limit"};
    if (out.status != UploadStore::Status::ok) throw RouteError{500, "upload_failed"};
    return ok_json(Json{{"upload_id", out.upload_id}, {"chunk_size", UPLOAD_CHUNK_SIZE}});
  }

  Response upload_chunk() {
    std::optional<std::uint64_t> offset;
    if (const std::string text = first(query_, "offset"); !text.empty()) {
      // `std::stoull` would accept blanks and a sign, and "-1" would wrap round, so only digits
      // pass. The largest 19-digit number is below 2^64 (about 1.8e19), so the conversion cannot
      // overflow; 20 digits could.
      if (text.find_first_not_of("0123456789") != std::string::npos || text.size() > 19)
        throw RouteError{400, "bad_offset"};
      offset = std::stoull(text);
    }
    const UploadStore::Outcome out = ctx_.uploads->chunk(first(query_, "id"), offset, body_);
    switch (out.status) {
      case UploadStore::Status::ok:
        return ok_json(Json{{"received", out.received}});
      case UploadStore::Status::not_found:
        throw RouteError{404, "upload_not_found"};
      case UploadStore::Status::offset_mismatch:
        // A mismatch is answered rather than thrown so that it can carry the count received so
        // far, from which the sender can go on.
        return json_response(409, Json{{"ok", false}, {"error", "upload_offset_mismatch"}, {"received", out.received}});
      case UploadStore::Status::too_large:
        throw RouteError{400, "upload_too_large"};
      default:
        throw RouteError{500, "upload_failed"};
    }
  }

  // Closes the sequence begun by `upload_begin`. The path it answers is the one the page then
  // gives as "zip".
  Response upload_end() {
    const UploadStore::Outcome out = ctx_.uploads->end(first(query_, "id"));
    if (out.status == UploadStore::Status::not_found) throw RouteError{404, "upload_not_found"};
    if (out.status != UploadStore::Status::ok) throw RouteError{400, "upload_incomplete"};
    return ok_json(Json{{"path", path_to_utf8(out.path)}});
  }

  // Without a main-thread hook the work runs at once on the request's own thread and the wait has
  // no meaning. An empty result stands for no answer from the main thread.
  std::optional<std::any> on_main(MainThreadQueue::Work work, std::chrono::milliseconds wait) {
    if (ctx_.call_on_main) return ctx_.call_on_main(std::move(work), wait);
    return work();
  }

  Response pick() {
    if (!ctx_.pick_zip) throw RouteError{503, "picker_unavailable"};
    // The hook is copied into the work, so the work depends on nothing of this request should it
    // run after the wait is over.
    auto result = on_main([fn = ctx_.pick_zip]() -> std::any { return fn(); }, ctx_.pick_wait);
    // The pointer form of `any_cast` gives null for any other type instead of throwing. The picker
    // must therefore return exactly a `std::string`; anything else would be reported as
    // "no_response". An empty string means the user cancelled.
    const std::string* path = result ? std::any_cast<std::string>(&*result) : nullptr;
    if (!path) return ok_json(Json{{"path", ""}, {"reason", "no_response"}});
    if (path->empty()) return ok_json(Json{{"path", ""}, {"reason", "cancelled"}});
    return ok_json(Json{{"path", *path}, {"reason", ""}});
  }

  // Only an unknown kind is an error. A missing hook or a silent main thread is an ordinary
  // outcome, answered with status 200, "ok" false and a reason.
  Response handoff() {
    const auto kind = export_kind_from_value(first(query_, "kind"));
    if (!kind) throw RouteError{400, "bad_kind"};
    if (!ctx_.handoff) return json_response(200, Json{{"ok", false}, {"reason", "not_installed"}, {"url", ""}});
    const std::string zip = first(query_, "zip");
    auto result = on_main([fn = ctx_.handoff, k = *kind, zip]() -> std::any { return fn(k, zip); }, ctx_.handoff_wait);
    const HandoffAnswer* a = result ? std::any_cast<HandoffAnswer>(&*result) : nullptr;
    if (!a) return json_response(200, Json{{"ok", false}, {"reason", "no_response"}, {"url", ""}});
    return json_response(200, Json{{"ok", a->ok}, {"reason", a->reason}, {"url", a->url}});
  }

  // The save root of the run, never a folder the page names.
  Response open_folder() {
    if (!ctx_.open_folder) throw RouteError{503, "folder_unavailable"};
    std::string error;
    if (!ctx_.open_folder(save_root(ctx_), error))
      return json_response(500, Json{{"ok", false}, {"error", "open_failed"}, {"detail", error}});
    return ok_json(Json::object());
  }

  Response settings() {
    if (!ctx_.open_settings) throw RouteError{503, "settings_unavailable"};
    // The wait is zero and the result is dropped, so the answer does not tell whether the settings
    // opened. The lambda returns true only because the work has to yield a value.
    on_main(
        [fn = ctx_.open_settings]() -> std::any {
          fn();
          return true;
        },
        std::chrono::milliseconds::zero());
    return ok_json(Json::object());
  }

  ImportServer& ctx_;
  const QueryMap query_;
  const std::string& body_;
};

struct ImportRow {
  const char* method;
  const char* route;
  ImportRouter::Handler handler;
  bool runs_long;  // archive work or a wait for the main thread
};

// A new route needs just a row here: `add_import_routes` gives it the common checks and the
// translation of archive errors. Set the last field for a handler that may block.
constexpr ImportRow kImportRows[] = {
    {"GET", "/import", &ImportRouter::page, false},
    {"GET", "/import/parser.js", &ImportRouter::parser, false},
    {"GET", "/import/api/list", &ImportRouter::list, true},
    {"GET", "/import/api/conversation", &ImportRouter::conversation, true},
    {"GET", "/import/api/sizes", &ImportRouter::sizes, true},
    {"GET", "/import/api/formats", &ImportRouter::formats, false},
    {"GET", "/import/api/texts", &ImportRouter::texts, false},
    {"GET", "/import/api/progress", &ImportRouter::progress, false},
    {"POST", "/import/api/save", &ImportRouter::save, true},
    {"POST", "/import/api/ping", &ImportRouter::ping, false},
    {"POST", "/import/api/closed", &ImportRouter::closed, false},
    {"POST", "/import/api/unplaced", &ImportRouter::unplaced, true},
    {"POST", "/import/api/cancel", &ImportRouter::cancel, false},
    {"POST", "/import/api/upload/begin", &ImportRouter::upload_begin, false},
    {"POST", "/import/api/upload/chunk", &ImportRouter::upload_chunk, true},
    {"POST", "/import/api/upload/end", &ImportRouter::upload_end, false},
    {"POST", "/import/api/pick", &ImportRouter::pick, true},
    {"POST", "/import/api/handoff", &ImportRouter::handoff, true},
    {"POST", "/import/api/settings", &ImportRouter::settings, false},
    {"POST", "/import/api/open-folder", &ImportRouter::open_folder, true},
};

/// The checks every path under /import gets: the token in the query, a loopback Host, the safety headers.
RouteRow import_row(std::string method, std::string route, RouteHandler handler) {
  RouteRow row = route_row(std::move(method), std::move(route), std::move(handler));
  row.auth = RouteAuth::query_token;
  row.host = HostRule::loopback;
  // Reads `row.method`, because the parameter was moved from above. A row without a method counts
  // as no POST and so gets no body.
  row.body = row.method == "POST" ? BodyRule::length_optional : BodyRule::none;
  row.headers = safety_headers();
  return row;
}

}  // namespace

// The page watch starts with the time of construction, so quiet time can be measured even if no
// page ever reports.
ImportServer::ImportServer()
    : uploads(std::make_shared<UploadStore>(import_upload_folder())), pages(import_steady_ms()) {}

// A steady clock, so setting the system time neither closes the program nor keeps it open. Its
// zero point is arbitrary: compare these values only with each other.
std::int64_t import_steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// In the user's own data folder, not the shared temporary one, where another user could put a link or
// a folder of theirs in its place.
fs::path import_upload_folder() { return data_dir() / "import_dropped"; }

std::optional<fs::path> find_parser_file(const std::string& vendor_word) {
  // A vendor word "Abc" is looked for in "abc_extension", first directly in the program folder and
  // then under "_internal"; the first regular file wins. An error while looking counts as not
  // found.
  const std::string folder = ascii_lower(vendor_word) + "_extension";
  const fs::path dir = platform::app_dir();
  for (const fs::path& candidate :
       {dir / folder / "conversation_parse.js", dir / "_internal" / folder / "conversation_parse.js"}) {
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

// Call once per receiver, with the context complete. Each handler holds a share of the context,
// which keeps it alive as long as the routes exist. Old uploads are swept before the first route
// is added, so no upload of this run can be caught by it.
void add_import_routes(LocalReceiver& receiver, const std::shared_ptr<ImportServer>& ctx) {
  ctx->uploads->sweep_stale(IMPORT_STALE_UPLOAD_AGE);
  for (const ImportRow& r : kImportRows) {
    RouteRow row = import_row(r.method, r.route, [ctx, handler = r.handler](RouteCall& call) {
      try {
        return (ImportRouter(*ctx, call).*handler)();
      } catch (const ExportError& e) {
        throw error_of(e);
      }
    });
    row.runs_long = r.runs_long;
    receiver.add_route(std::move(row));
  }
  // The page carries the token in its address: a rebinding page must not learn which paths exist, so
  // the paths no row serves get the same checks before their 404.
  RouteRow rest = import_row("", "/import", [](RouteCall&) -> Response { throw RouteError{404, "not_found"}; });
  // This row has no method, so `import_row` gave it the rule for no body. It must also answer
  // POSTs, which may bring one, hence the wider rule.
  rest.prefix = true;
  rest.body = BodyRule::length_optional;
  receiver.add_route(std::move(rest));
}

// Meant to be asked repeatedly. It answers true when it makes the request to quit; later calls see
// the flag and answer false. A program not started for an import is left running however long the
// pages are quiet. A given `now_ms` must be on the scale of `import_steady_ms`.
bool check_import_idle_exit(const ImportServer& ctx, BridgeRuntime* runtime, std::optional<std::int64_t> now_ms) {
  if (!runtime || runtime->quit_requested.load()) return false;
  if (!env_truthy("QUILLET_STARTED_FOR_IMPORT")) return false;
  const ImportPageWatch::Verdict v = ctx.pages.verdict(now_ms ? *now_ms : import_steady_ms());
  if (!v.gone) return false;
  // The idle time is logged in seconds with one decimal: 90250 ms gives 902.5, rounded to 903, so
  // 90.3.
  log_info("import: closing app started for import",
           {{"page_closed", v.closed}, {"idle_s", std::round(static_cast<double>(v.quiet_ms) / 100.0) / 10.0}});
  runtime->quit_requested.store(true);
  return true;
}

}  // namespace quillet
