#include "core/import/import_routes.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "common/digest.h"
#include "common/env.h"
#include "common/file_io.h"
#include "common/text.h"
#include "core/bridge/extension_bridge.h"
#include "core/i18n/i18n.h"
#include "core/import/import_ledger.h"
#include "core/import/unattended_save.h"
#include "core/import/vendor_reader.h"
#include "core/log/logger.h"
#include "core/receiver/local_receiver.h"
#include "core/save/output_dispatch.h"
#include "core/settings/settings_store.h"
#include "platform/folders.h"

namespace quillet {

namespace fs = std::filesystem;

namespace {

constexpr const char* kUntitled = "(無題)";
constexpr std::size_t kMaxConversationIdChars = 512;

/// An answer with a code, raised anywhere in a route and answered in one place.
struct ImportRouteError {
  int status;
  std::string code;
};

std::int64_t steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

Response with_safety_headers(Response r) {
  r.headers["cache-control"] = "no-store";
  r.headers["referrer-policy"] = "no-referrer";
  r.headers["x-content-type-options"] = "nosniff";
  return r;
}

Response ok_json(Json body) {
  Json answer{{"ok", true}};
  for (auto& [key, value] : body.items()) answer[key] = value;
  return json_response(200, answer);
}

std::string first(const QueryMap& query, const char* name) {
  auto it = query.find(name);
  return it == query.end() || it->second.empty() ? std::string() : it->second.front();
}

/// A page-given archive path is only opened when it names an existing regular ".zip" file on a local
/// drive; network and device paths are refused before anything touches them.
fs::path checked_zip_path(const QueryMap& query) {
  const std::string raw = trim(first(query, "zip"));
  if (raw.empty()) throw ImportRouteError{400, "zip_required"};
  // Windows takes "/" and "\\" alike: any two of them in front (/\server\share) name a network path.
  const auto separator = [](char c) { return c == '/' || c == '\\'; };
  if ((raw.size() >= 2 && separator(raw[0]) && separator(raw[1])) || starts_with(raw, "\\??\\") ||
      raw.find('\0') != std::string::npos)
    throw ImportRouteError{400, "zip_path_refused"};
  if (!ends_with(ascii_lower(raw), ".zip")) throw ImportRouteError{400, "zip_path_refused"};
  const fs::path path = utf8_to_path(raw);
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) throw ImportRouteError{404, "zip_not_found"};
  return path;
}

ImportRouteError error_of(const ExportError& e) {
  if (e.code() == "zip_not_found") return {404, "zip_not_found"};
  return {400, e.code()};
}

VendorReader reader_of(const ImportServerContext& ctx) {
  auto reader = reader_for(ctx.expected_kind);
  if (!reader) throw ImportRouteError{501, "vendor_unsupported"};
  return *reader;
}

std::string vendor_word(const ImportServerContext& ctx) { return ctx.save_ctx.edition->edition_name; }

fs::path save_root(const ImportServerContext& ctx) {
  return ctx.save_ctx.current_save_dir ? ctx.save_ctx.current_save_dir() : ctx.save_ctx.default_save_directory;
}

std::string checked_conversation_id(const QueryMap& query) { return first(query, "id"); }

void refuse_long_id(const std::string& id) {
  if (utf8_length(id) > kMaxConversationIdChars) throw ImportRouteError{400, "id_invalid"};
}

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
  Json out = Json::object();
  if (!m.is_object()) return out;
  for (const char* key : {"role", "text", "msg_id", "display_role", "attachment_only"})
    if (auto it = m.find(key); it != m.end()) out[key] = json_of_scalar(*it);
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

class ImportRouter {
 public:
  ImportRouter(ImportServerContext& ctx, const ImportRequest& request) : ctx_(ctx), req_(request) {}

  std::optional<Response> answer() {
    if (!starts_with(req_.route, "/import")) return std::nullopt;
    if (req_.route.size() > 7 && req_.route[7] != '/') return std::nullopt;
    try {
      auto r = route();
      if (!r) return std::nullopt;
      return with_safety_headers(std::move(*r));
    } catch (const ImportRouteError& e) {
      return with_safety_headers(json_error_response(e.status, e.code));
    } catch (const ExportError& e) {
      const ImportRouteError mapped = error_of(e);
      return with_safety_headers(json_error_response(mapped.status, mapped.code));
    }
  }

 private:
  using Handler = Response (ImportRouter::*)();
  struct Row {
    const char* method;
    const char* route;
    Handler handler;
  };

  std::optional<Response> route() {
    static const Row kRows[] = {
        {"GET", "/import", &ImportRouter::page},
        {"GET", "/import/parser.js", &ImportRouter::parser},
        {"GET", "/import/api/list", &ImportRouter::list},
        {"GET", "/import/api/conversation", &ImportRouter::conversation},
        {"GET", "/import/api/sizes", &ImportRouter::sizes},
        {"GET", "/import/api/formats", &ImportRouter::formats},
        {"GET", "/import/api/texts", &ImportRouter::texts},
        {"GET", "/import/api/progress", &ImportRouter::progress},
        {"POST", "/import/api/save", &ImportRouter::save},
        {"POST", "/import/api/ping", &ImportRouter::ping},
        {"POST", "/import/api/closed", &ImportRouter::closed},
        {"POST", "/import/api/unplaced", &ImportRouter::unplaced},
        {"POST", "/import/api/cancel", &ImportRouter::cancel},
        {"POST", "/import/api/upload/begin", &ImportRouter::upload_begin},
        {"POST", "/import/api/upload/chunk", &ImportRouter::upload_chunk},
        {"POST", "/import/api/upload/end", &ImportRouter::upload_end},
        {"POST", "/import/api/pick", &ImportRouter::pick},
        {"POST", "/import/api/handoff", &ImportRouter::handoff},
        {"POST", "/import/api/settings", &ImportRouter::settings},
    };
    const Row* row = nullptr;
    for (const Row& r : kRows)
      if (req_.method == r.method && req_.route == r.route) row = &r;
    if (!row) return std::nullopt;
    return (this->*row->handler)();
  }

  void touch() { ctx_.last_seen_ms.store(steady_ms()); }

  Response page() {
    const VendorReader reader = reader_of(ctx_);
    ImportPageValues values{ctx_.token,          vendor_word(ctx_),           get_lang(),    reader.parser_global,
                            reader.parser_entry, reader.conversation_url(""), random_hex(32)};
    const std::string html = ctx_.build_page ? ctx_.build_page(values) : build_import_page(values);
    return Response{200,
                    "text/html; charset=utf-8",
                    html,
                    {{"content-security-policy", import_page_policy(values.nonce)}, {"x-frame-options", "DENY"}}};
  }

  Response parser() {
    const auto file = ctx_.parser_file ? ctx_.parser_file() : find_parser_file(vendor_word(ctx_));
    std::optional<std::string> bytes = file ? read_file(*file) : std::nullopt;
    if (!bytes) throw ImportRouteError{404, "parser_missing"};
    return Response{200, "text/javascript; charset=utf-8", std::move(*bytes), {}};
  }

  Response list() {
    const fs::path path = checked_zip_path(req_.query);
    ExportZip zip(path);
    const ExportKind detected = zip.kind();
    if (detected != ctx_.expected_kind) {
      Json body{{"ok", false},
                {"error", "wrong_vendor"},
                {"detected", export_kind_value(detected)},
                {"expected", export_kind_value(ctx_.expected_kind)}};
      return json_response(400, body);
    }
    const VendorReader reader = reader_of(ctx_);
    ctx_.cancel_flag.store(false);  // reading an archive starts a new run
    const std::vector<ConversationSummary> rows = reader.list_conversations(zip);
    const ImportLedger ledger = load_ledger(save_root(ctx_), ctx_.ledger_store);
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
    return ok_json(Json{{"conversations", std::move(list)}});
  }

  Response conversation() {
    const VendorReader reader = reader_of(ctx_);
    const std::string id = checked_conversation_id(req_.query);
    refuse_long_id(id);
    const fs::path path = checked_zip_path(req_.query);
    ExportZip zip(path);
    std::optional<RawJson> raw = reader.load_conversation(zip, id);
    if (!raw) throw ImportRouteError{404, "conversation_not_found"};
    // The raw conversation is outside data: dumped as it is, never turned into the ordered type.
    return Response{
        200,
        kJsonContentType,
        "{\"ok\":true,\"conversation\":" + raw->dump(-1, ' ', false, RawJson::error_handler_t::replace) + "}",
        {}};
  }

  Response sizes() {
    const fs::path path = checked_zip_path(req_.query);
    Json conversations = Json::object();
    std::uint64_t unplaced = 0;
    try {
      ExportZip zip(path);
      const VendorReader reader = reader_of(ctx_);
      if (reader.estimate_sizes) {
        const SizeMeasure measure = reader.estimate_sizes(zip);
        for (const auto& [id, s] : measure.conversations)
          conversations[id] = Json{{"embed", s.embed}, {"copy", s.copy}, {"text", s.text}};
        unplaced = measure.unplaced;
      }
    } catch (...) {
      log_swallowed_exception("import size measure failed");
      conversations = Json::object();
      unplaced = 0;
    }
    return ok_json(Json{{"conversations", std::move(conversations)}, {"unplaced", unplaced}});
  }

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

  Response progress() {
    std::lock_guard lock(ctx_.progress_mutex);
    const ImportProgressView& p = ctx_.progress;
    const bool cancelled = ctx_.cancel_flag.load();
    // The page reads the progress once at the end of every run: a stop ends with that run.
    ctx_.cancel_flag.store(false);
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

  Response save() {
    std::optional<RawJson> body = parse_outside_json(req_.body);
    if (!body || !body->is_object()) throw ImportRouteError{400, "invalid_json"};
    auto messages_it = body->find("messages");
    if (messages_it == body->end() || !messages_it->is_array()) throw ImportRouteError{400, "messages_required"};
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
    if (reader.build_asset_index && reader.attach_images) {
      ExportZip zip(checked_zip_path(QueryMap{{"zip", {text("zip")}}}));
      const AssetIndex index = reader.build_asset_index(zip);
      images = reader.attach_images(messages, zip, index);
      if (reader.attach_files)
        if (auto raw = reader.load_conversation(zip, id)) files = reader.attach_files(messages, *raw, zip, index, root);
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
    ImportLedger ledger = load_ledger(root, ctx_.ledger_store);
    const ImportSaveResult result =
        save_imported_conversation(ctx_.save_ctx, std::move(messages), title, url, id, updated, &ledger, force);
    if (result.saved) save_ledger(ledger);
    {
      std::lock_guard lock(ctx_.progress_mutex);
      ImportProgressView& p = ctx_.progress;
      ++p.done;
      if (result.saved) ++p.saved;
      if (result.skipped_existing) ++p.skipped;
      if (!result.error.empty()) ++p.failed;
      p.pdf_unavailable = p.pdf_unavailable || result.pdf_unavailable;
    }
    if (!result.error.empty()) return json_error_response(500, "write_failed");
    return ok_json(Json{{"saved", result.saved},
                        {"skipped", result.skipped_existing},
                        {"base", result.base},
                        {"images", Json{{"total", images.total},
                                        {"filled", images.filled},
                                        {"missing", images.missing},
                                        {"too_big", images.too_big}}},
                        {"files", files.written},
                        {"files_too_large", Json(files.too_large)}});
  }

  Response ping() {
    touch();
    return ok_json(Json::object());
  }

  Response closed() {
    ctx_.page_closed.store(true);
    // What the reader kept for the page's next request has no page to serve any more.
    if (auto reader = reader_for(ctx_.expected_kind); reader && reader->release_cache) reader->release_cache();
    return ok_json(Json::object());
  }

  Response unplaced() {
    const fs::path path = checked_zip_path(req_.query);
    const VendorReader reader = reader_of(ctx_);
    if (!reader.write_unplaced) return ok_json(Json{{"files", 0}});
    ExportZip zip(path);
    const UnplacedResult r = reader.write_unplaced(zip, save_root(ctx_));
    return ok_json(Json{{"files", r.files}, {"images", r.images}, {"folder", path_to_utf8(r.folder)}});
  }

  Response cancel() {
    ctx_.cancel_flag.store(true);
    return ok_json(Json::object());
  }

  Response upload_begin() {
    std::optional<RawJson> body = parse_outside_json(req_.body);
    if (!body || !body->is_object()) throw ImportRouteError{400, "invalid_json"};
    std::uint64_t size = 0;
    if (auto it = body->find("size"); it != body->end() && !it->is_null()) {
      if (!it->is_number() || it->get<double>() < 0) throw ImportRouteError{400, "invalid_json"};
      size = it->get<std::uint64_t>();
    }
    std::string name;
    if (auto it = body->find("name"); it != body->end() && it->is_string()) name = it->get<std::string>();
    const UploadStore::Outcome out = ctx_.uploads->begin(name, size);
    if (out.status == UploadStore::Status::too_many) throw ImportRouteError{413, "upload_limit"};
    if (out.status != UploadStore::Status::ok) throw ImportRouteError{500, "upload_failed"};
    return ok_json(Json{{"upload_id", out.upload_id}, {"chunk_size", UPLOAD_CHUNK_SIZE}});
  }

  Response upload_chunk() {
    std::optional<std::uint64_t> offset;
    if (const std::string text = first(req_.query, "offset"); !text.empty()) {
      if (text.find_first_not_of("0123456789") != std::string::npos || text.size() > 19)
        throw ImportRouteError{400, "bad_offset"};
      offset = std::stoull(text);
    }
    const UploadStore::Outcome out = ctx_.uploads->chunk(first(req_.query, "id"), offset, req_.body);
    switch (out.status) {
      case UploadStore::Status::ok:
        return ok_json(Json{{"received", out.received}});
      case UploadStore::Status::not_found:
        throw ImportRouteError{404, "upload_not_found"};
      case UploadStore::Status::offset_mismatch:
        return json_response(409, Json{{"ok", false}, {"error", "upload_offset_mismatch"}, {"received", out.received}});
      case UploadStore::Status::too_large:
        throw ImportRouteError{400, "upload_too_large"};
      default:
        throw ImportRouteError{500, "upload_failed"};
    }
  }

  Response upload_end() {
    const UploadStore::Outcome out = ctx_.uploads->end(first(req_.query, "id"));
    if (out.status == UploadStore::Status::not_found) throw ImportRouteError{404, "upload_not_found"};
    if (out.status != UploadStore::Status::ok) throw ImportRouteError{400, "upload_incomplete"};
    return ok_json(Json{{"path", path_to_utf8(out.path)}});
  }

  std::optional<std::any> on_main(MainThreadQueue::Work work, std::chrono::milliseconds wait) {
    if (ctx_.call_on_main) return ctx_.call_on_main(std::move(work), wait);
    return work();
  }

  Response pick() {
    if (!ctx_.pick_zip) throw ImportRouteError{503, "picker_unavailable"};
    auto result = on_main([fn = ctx_.pick_zip]() -> std::any { return fn(); }, ctx_.pick_wait);
    const std::string* path = result ? std::any_cast<std::string>(&*result) : nullptr;
    if (!path) return ok_json(Json{{"path", ""}, {"reason", "no_response"}});
    if (path->empty()) return ok_json(Json{{"path", ""}, {"reason", "cancelled"}});
    return ok_json(Json{{"path", *path}, {"reason", ""}});
  }

  Response handoff() {
    const auto kind = export_kind_from_value(first(req_.query, "kind"));
    if (!kind) throw ImportRouteError{400, "bad_kind"};
    if (!ctx_.handoff) return json_response(200, Json{{"ok", false}, {"reason", "not_installed"}, {"url", ""}});
    const std::string zip = first(req_.query, "zip");
    auto result = on_main([fn = ctx_.handoff, k = *kind, zip]() -> std::any { return fn(k, zip); }, ctx_.handoff_wait);
    const HandoffAnswer* a = result ? std::any_cast<HandoffAnswer>(&*result) : nullptr;
    if (!a) return json_response(200, Json{{"ok", false}, {"reason", "no_response"}, {"url", ""}});
    return json_response(200, Json{{"ok", a->ok}, {"reason", a->reason}, {"url", a->url}});
  }

  Response settings() {
    if (!ctx_.open_settings) throw ImportRouteError{503, "settings_unavailable"};
    on_main(
        [fn = ctx_.open_settings]() -> std::any {
          fn();
          return true;
        },
        std::chrono::milliseconds::zero());
    return ok_json(Json::object());
  }

  ImportServerContext& ctx_;
  const ImportRequest& req_;
};

}  // namespace

ImportServerContext::ImportServerContext() : uploads(std::make_shared<UploadStore>(import_upload_folder())) {
  last_seen_ms.store(steady_ms());
}

// In the user's own data folder, not the shared temporary one, where another user could put a link or
// a folder of theirs in its place.
fs::path import_upload_folder() { return data_dir() / "import_dropped"; }

std::optional<fs::path> find_parser_file(const std::string& vendor_word) {
  const std::string folder = ascii_lower(vendor_word) + "_extension";
  const fs::path dir = platform::app_dir();
  for (const fs::path& candidate :
       {dir / folder / "conversation_parse.js", dir / "_internal" / folder / "conversation_parse.js"}) {
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

std::optional<Response> handle_import_request(ImportServerContext& ctx, const ImportRequest& request) {
  return ImportRouter(ctx, request).answer();
}

bool check_import_idle_exit(const ImportServerContext& ctx, BridgeRuntime* runtime) {
  if (!runtime || runtime->tab_closed.load()) return false;
  if (!env_truthy("QUILLET_STARTED_FOR_IMPORT")) return false;
  const double idle_s = static_cast<double>(steady_ms() - ctx.last_seen_ms.load()) / 1000.0;
  const bool closed = ctx.page_closed.load();
  if (!closed && idle_s <= static_cast<double>(IMPORT_IDLE_EXIT.count())) return false;
  log_info("import: closing app started for import",
           {{"page_closed", closed}, {"idle_s", std::round(idle_s * 10.0) / 10.0}});
  runtime->tab_closed.store(true);
  return true;
}

}  // namespace quillet
