#include <curl/curl.h>
#include <gtest/gtest.h>

#include <thread>

#include "core/import/import_ledger.h"
#include "core/import/import_router_mount.h"
#include "core/receiver/local_receiver.h"
#include "core/save/output_dispatch.h"
#include "core/settings/settings_store.h"
#include "edition/gemini/app/edition_profile.h"
#include "edition/gemini/edition.h"
#include "edition/gemini/import/activity_export_reader.h"
#include "support/export_fixtures.h"
#include "support/http_client.h"
#include "support/local_http_server.h"
#include "support/test_support.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::http_request;
using testing::HttpResult;

std::string encode(const std::string& text) {
  char* escaped = curl_easy_escape(nullptr, text.c_str(), static_cast<int>(text.size()));
  std::string out = escaped;
  curl_free(escaped);
  return out;
}

Json body_of(const HttpResult& r) { return Json::parse(r.body, nullptr, false); }

std::vector<fs::path> files_under(const fs::path& root, const std::string& ext) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator(); ++it)
    if (it->is_regular_file() && it->path().extension() == ext) out.push_back(it->path());
  std::sort(out.begin(), out.end());
  return out;
}

class ImportRoutes : public ::testing::Test {
 protected:
  void SetUp() override { start(ExportKind::takeout); }
  void TearDown() override { receiver->stop(); }

  void start(ExportKind kind) {
    gemini::register_edition();
    if (receiver) receiver->stop();
    ReceiverOptions options;
    options.port = 0;
    receiver = std::make_shared<LocalReceiver>(options);
    receiver->start();
    edition = std::make_shared<const EditionProfile>(gemini::build_gemini_profile());
    ctx = std::make_shared<ImportServerContext>();
    SaveContexts contexts;
    contexts.edition = edition;
    contexts.default_save_dir = save_root;
    ctx->save_ctx = make_save_context(contexts);
    settings = load_settings();
    settings["OUTPUT_FORMAT"] = Json::array({"html", "md"});
    ctx->save_ctx.load_settings = [this] { return settings; };
    ctx->save_ctx.current_save_dir = [this] { return save_root; };
    ctx->token = receiver->token();
    ctx->expected_kind = kind;
    ctx->ledger_store = store;
    ctx->uploads = std::make_shared<UploadStore>(dir.path() / "uploads");
    ctx->call_on_main = [this](MainThreadQueue::Work work, std::chrono::milliseconds wait) {
      return queue.submit(std::move(work), wait);
    };
    mount_import_router(*receiver, ctx);
  }

  std::string url(const std::string& path, const std::string& query = {}, bool with_token = true) {
    std::string u = "http://127.0.0.1:" + std::to_string(receiver->port()) + path;
    std::string q = with_token ? "token=" + encode(receiver->token()) : std::string();
    if (!query.empty()) q += (q.empty() ? "" : "&") + query;
    return q.empty() ? u : u + "?" + q;
  }
  HttpResult get(const std::string& path, const std::string& query = {}) {
    return http_request("GET", url(path, query));
  }
  HttpResult post(const std::string& path, const std::string& query = {}, const std::string& body = {}) {
    return http_request("POST", url(path, query), body);
  }
  std::string zip_query(const fs::path& p) { return "zip=" + encode(p.string()); }

  Json save_body(const std::string& id, const std::string& title, const Json& messages, bool force = false,
                 const fs::path& zip = {}) {
    return Json{{"zip", (zip.empty() ? takeout : zip).string()},
                {"id", id},
                {"title", title},
                {"updated", 1735780000},
                {"messages", messages},
                {"url", "https://gemini.google.com/app/" + id},
                {"force", force}};
  }

  testing::ScopedDataHome home;
  testing::TempDir dir;
  fs::path save_root = dir.path() / "Gemini_Quillet_Log";
  fs::path store = dir.path() / "data" / "import_index.json";
  fs::path takeout = dir.path() / "takeout.zip";
  std::shared_ptr<LocalReceiver> receiver;
  std::shared_ptr<const EditionProfile> edition;
  std::shared_ptr<ImportServerContext> ctx;
  MainThreadQueue queue;
  Json settings;
};

TEST_F(ImportRoutes, EveryPathUnderImportNeedsTheTokenAndALoopbackHost) {
  struct Case {
    const char* method;
    std::string path;
    bool token;
    std::vector<std::string> headers;
    long status;
  };
  const std::string port = std::to_string(receiver->port());
  const std::vector<Case> cases = {
      {"GET", "/import", false, {}, 403},
      {"GET", "/import/api/formats", false, {}, 403},
      {"GET", "/import/no/such/route", false, {}, 403},
      {"GET", "/import/no/such/route", true, {}, 404},
      {"POST", "/import/api/cancel", false, {}, 403},
      {"POST", "/import/api/not-a-route", true, {}, 404},
      {"GET", "/import/api/formats", true, {"Host: attacker.example:" + port}, 403},
      {"GET", "/import/api/formats", true, {"Host: localhost:" + port}, 200},
      {"GET", "/imports", true, {}, 404},
  };
  for (const Case& c : cases) {
    const HttpResult r = http_request(c.method, url(c.path, {}, c.token), {}, c.headers);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path;
  }
  const HttpResult wrong = http_request("GET", url("/import/api/formats", "token=wrong", false));
  EXPECT_EQ(wrong.status, 403);
  const HttpResult ok = get("/import/api/formats");
  EXPECT_EQ(ok.headers.at("cache-control"), "no-store");
  EXPECT_EQ(ok.headers.at("referrer-policy"), "no-referrer");
  EXPECT_EQ(ok.headers.at("x-content-type-options"), "nosniff");
  EXPECT_TRUE(body_of(ok)["formats"].is_array());
}

TEST_F(ImportRoutes, ThePageRunsOnlyItsOwnScriptsAndCarriesItsValuesAsScriptSafeLiterals) {
  const HttpResult first = get("/import");
  ASSERT_EQ(first.status, 200);
  EXPECT_EQ(first.headers.at("content-type"), "text/html; charset=utf-8");
  EXPECT_EQ(first.headers.at("x-frame-options"), "DENY");
  const std::string policy = first.headers.at("content-security-policy");
  const std::size_t at = policy.find("script-src 'nonce-");
  ASSERT_NE(at, std::string::npos) << policy;
  const std::string nonce = policy.substr(at + 18, policy.find('\'', at + 18) - at - 18);
  EXPECT_EQ(nonce.size(), 32u);
  for (const char* part : {"default-src 'none'", "frame-ancestors 'none'", "connect-src 'self'"})
    EXPECT_NE(policy.find(part), std::string::npos) << part;
  EXPECT_EQ(policy.find("unsafe-"), std::string::npos);

  const std::string& page = first.body;
  // The component and the page's own script are the only scripts, both under the nonce.
  EXPECT_NE(page.find("<script nonce=\"" + nonce + "\" src=\"/import/parser.js?token=" + encode(receiver->token())),
            std::string::npos);
  std::size_t scripts = 0;
  for (std::size_t p = page.find("<script"); p != std::string::npos; p = page.find("<script", p + 1)) ++scripts;
  EXPECT_EQ(scripts, 2u);
  EXPECT_NE(page.find("const TOKEN = \"" + receiver->token() + "\";"), std::string::npos);
  EXPECT_NE(page.find("const PARSER_GLOBAL = \"QUILLET_GEMINI_PARSE\";"), std::string::npos);
  EXPECT_NE(page.find("const CONV_URL_PREFIX = \"https://gemini.google.com/app/\";"), std::string::npos);
  for (const char* placeholder : {"__TOKEN__", "__VENDOR__", "__I18N__", "__PARSER_GLOBAL__", "__PARSER_ENTRY__"})
    EXPECT_EQ(page.find(placeholder), std::string::npos) << placeholder;
  // The lead text's line breaks travel as \u003c inside the script, so no text can close it.
  const std::size_t script = page.rfind("<script");
  const std::string inline_script = page.substr(script, page.find("</script>", script) - script);
  EXPECT_NE(inline_script.find("\\u003cbr>"), std::string::npos);
  EXPECT_EQ(inline_script.find("<br>"), std::string::npos);

  // Every page gets a nonce of its own.
  EXPECT_NE(get("/import").headers.at("content-security-policy"), policy);
}

TEST_F(ImportRoutes, GeminiListLoadSaveRoundTripSkipsTheSecondSave) {
  testing::write_takeout_fixture(takeout);
  const HttpResult listed = get("/import/api/list", zip_query(takeout));
  ASSERT_EQ(listed.status, 200) << listed.body;
  const Json rows = body_of(listed)["conversations"];
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0]["id"], "aaa111");
  EXPECT_EQ(rows[0]["imported"], false);
  EXPECT_EQ(rows[0]["messages"], 4);

  const HttpResult loaded = get("/import/api/conversation", zip_query(takeout) + "&id=aaa111");
  ASSERT_EQ(loaded.status, 200);
  const Json records = body_of(loaded)["conversation"]["records"];
  ASSERT_EQ(records.size(), 2u);

  // What the page's conversion component makes of the two records.
  const std::string asset = gemini_export::ASSET_URL_PREFIX;
  const Json messages = Json::array({
      {{"role", "user"}, {"text", "最初の質問 です"}},
      {{"role", "assistant"}, {"text", "最初の答え & 説明"}},
      {{"role", "user"}, {"text", "二つ目の質問"}},
      {{"role", "assistant"}, {"text", "表です\n\n![photo.png](" + asset + "photo.png)\n\n[ファイル: 報告書.pdf]"}},
  });
  const HttpResult saved = post("/import/api/save", {}, save_body("aaa111", rows[0]["title"], messages).dump());
  ASSERT_EQ(saved.status, 200) << saved.body;
  const Json answer = body_of(saved);
  EXPECT_EQ(answer["saved"], true);
  EXPECT_EQ(answer["skipped"], false);
  EXPECT_EQ(answer["images"], (Json{{"total", 1}, {"filled", 1}, {"missing", 0}, {"too_big", 0}}));
  EXPECT_EQ(answer["files"], 1);
  EXPECT_EQ(answer["files_too_large"], Json::array());
  const std::string base = answer["base"];
  EXPECT_NE(base.find("最初の質問 です"), std::string::npos);

  const auto html = files_under(save_root, ".html");
  const auto md = files_under(save_root, ".md");
  ASSERT_EQ(html.size(), 1u);
  ASSERT_EQ(md.size(), 1u);
  EXPECT_EQ(path_to_utf8(html[0].stem()), base);
  const std::string page = testing::slurp(html[0]);
  EXPECT_NE(page.find("data:image/jpeg;base64,"), std::string::npos);
  EXPECT_NE(testing::slurp(md[0]).find("二つ目の質問"), std::string::npos);
  EXPECT_TRUE(fs::exists(save_root / fs::u8path(files_folder_name()) / fs::u8path("報告書.pdf")));

  const Json again = body_of(post("/import/api/save", {}, save_body("aaa111", "x", messages).dump()));
  EXPECT_EQ(again["saved"], false);
  EXPECT_EQ(again["skipped"], true);
  EXPECT_EQ(body_of(get("/import/api/list", zip_query(takeout)))["conversations"][0]["imported"], true);

  const Json forced =
      body_of(post("/import/api/save", {}, save_body("aaa111", rows[0]["title"], messages, true).dump()));
  EXPECT_EQ(forced["saved"], true);
  EXPECT_EQ(files_under(save_root, ".html").size(), 2u);  // a numbered second file, the first untouched

  const Json progress = body_of(get("/import/api/progress"))["progress"];
  EXPECT_EQ(progress["done"], 3);
  EXPECT_EQ(progress["saved"], 2);
  EXPECT_EQ(progress["skipped"], 1);
}

TEST_F(ImportRoutes, ANormalSaveRecordedInTheLedgerShowsAsImportedAndIsSkipped) {
  testing::write_takeout_fixture(takeout);
  fs::create_directories(save_root / "html");
  const fs::path file = save_root / "html" / "from the chat page.html";
  testing::write_text(file, "<html></html>");
  // What the save pipeline's ledger hook records after a save from the chat page.
  ASSERT_TRUE(
      record_saved_conversation(save_root, edition->edition_name, "bbb222", "from the chat page", {file}, store));
  const Json rows = body_of(get("/import/api/list", zip_query(takeout)))["conversations"];
  for (const Json& row : rows) EXPECT_EQ(row["imported"], row["id"] == "bbb222") << row["id"];
  const Json answer = body_of(
      post("/import/api/save", {}, save_body("bbb222", "t", Json::array({{{"role", "user"}, {"text", "q"}}})).dump()));
  EXPECT_EQ(answer["skipped"], true);
}

TEST_F(ImportRoutes, ChatgptAndClaudeExportsRoundTripWithTheirOwnReaders) {
  struct Case {
    ExportKind kind;
    std::function<void(const fs::path&)> make;
    std::string id;
    Json messages;
  };
  const std::vector<Case> cases = {
      {ExportKind::chatgpt, testing::write_chatgpt_fixture, "conv-files",
       Json::array({{{"role", "user"},
                     {"text", "[[QUILLET_IMAGE_0]] この画像は?"},
                     {"msg_id", "u1"},
                     {"image_blocks", Json::array({{{"img_ref", "file_img1"}}})}},
                    {{"role", "assistant"}, {"text", "表を作りました"}, {"msg_id", "a1"}}})},
      {ExportKind::claude, testing::write_claude_fixture, "c-1",
       Json::array({{{"role", "user"}, {"text", "質問"}}, {{"role", "assistant"}, {"text", "新しい答え"}}})},
  };
  for (const Case& c : cases) {
    start(c.kind);
    const fs::path archive = dir.path() / (export_kind_value(c.kind) + ".zip");
    c.make(archive);
    const HttpResult listed = get("/import/api/list", zip_query(archive));
    ASSERT_EQ(listed.status, 200) << listed.body;
    EXPECT_EQ(body_of(listed)["conversations"][0]["id"], c.id);
    ASSERT_EQ(get("/import/api/conversation", zip_query(archive) + "&id=" + c.id).status, 200);
    const Json answer = body_of(post("/import/api/save", {}, save_body(c.id, "t", c.messages, false, archive).dump()));
    EXPECT_EQ(answer["saved"], true) << export_kind_value(c.kind);
    const Json second = body_of(post("/import/api/save", {}, save_body(c.id, "t", c.messages, false, archive).dump()));
    EXPECT_EQ(second["skipped"], true);
  }
  const auto md = files_under(save_root, ".md");
  ASSERT_EQ(md.size(), 2u);
  std::string all = testing::slurp(md[0]) + testing::slurp(md[1]);
  EXPECT_NE(all.find("[ファイル: result.csv]"), std::string::npos);
  EXPECT_NE(all.find("新しい答え"), std::string::npos);
}

TEST_F(ImportRoutes, ArchivePathsAndArchivesThatAreRefused) {
  testing::write_takeout_fixture(takeout);
  const fs::path fake = dir.path() / "renamed.zip";
  testing::write_text(fake, "not a zip at all");
  const fs::path empty = dir.path() / "empty.zip";
  testing::write_text(empty, "");
  const fs::path no_members = dir.path() / "no-members.zip";
  testing::write_text(no_members, std::string("PK\x05\x06", 4) + std::string(18, '\0'));
  const fs::path chatgpt = dir.path() / "chatgpt.zip";
  testing::write_chatgpt_fixture(chatgpt);
  const fs::path text_file = dir.path() / "notes.txt";
  testing::write_text(text_file, "x");
  struct Case {
    std::string query;
    long status;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"", 400, "zip_required"},
      {"zip=" + encode("\\\\host\\share\\x.zip"), 400, "zip_path_refused"},
      {"zip=" + encode("//host/share/x.zip"), 400, "zip_path_refused"},
      {"zip=" + encode("\\\\.\\pipe\\x.zip"), 400, "zip_path_refused"},
      {"zip=" + encode("/\\host\\share\\x.zip"), 400, "zip_path_refused"},
      {"zip=" + encode("\\/host/share/x.zip"), 400, "zip_path_refused"},
      {zip_query(text_file), 400, "zip_path_refused"},
      {zip_query(dir.path() / "missing.zip"), 404, "zip_not_found"},
      {zip_query(fake), 400, "not_a_zip"},
      {zip_query(empty), 400, "not_a_zip"},
      {zip_query(chatgpt), 400, "wrong_vendor"},
      {zip_query(no_members), 400, "wrong_vendor"},
  };
  for (const Case& c : cases) {
    const HttpResult r = get("/import/api/list", c.query);
    EXPECT_EQ(r.status, c.status) << c.query;
    EXPECT_EQ(body_of(r)["error"], c.error) << c.query;
  }
  const Json wrong = body_of(get("/import/api/list", zip_query(chatgpt)));
  EXPECT_EQ(wrong["detected"], "chatgpt");
  EXPECT_EQ(wrong["expected"], "gemini");

  const HttpResult long_id = get("/import/api/conversation", zip_query(takeout) + "&id=" + std::string(10000, 'a'));
  EXPECT_EQ(long_id.status, 400);
  const HttpResult unknown = get("/import/api/conversation", zip_query(takeout) + "&id=ffff");
  EXPECT_EQ(body_of(unknown)["error"], "conversation_not_found");
  EXPECT_EQ(post("/import/api/save", {}, "[1,2").status, 400);
  EXPECT_EQ(body_of(post("/import/api/save", {}, R"({"id":"x"})"))["error"], "messages_required");
}

TEST_F(ImportRoutes, UploadInChunksThenListTheUploadedArchive) {
  testing::write_takeout_fixture(takeout);
  const std::string bytes = testing::slurp(takeout);
  const Json begun =
      body_of(post("/import/api/upload/begin", {}, Json{{"name", "..\\..\\evil?.zip"}, {"size", bytes.size()}}.dump()));
  ASSERT_EQ(begun["ok"], true);
  EXPECT_EQ(begun["chunk_size"], 8388608);
  const std::string id = begun["upload_id"];
  const std::size_t half = bytes.size() / 2;
  EXPECT_EQ(body_of(post("/import/api/upload/chunk", "id=" + id + "&offset=0", bytes.substr(0, half)))["received"],
            half);
  EXPECT_EQ(post("/import/api/upload/chunk", "id=" + id + "&offset=0", bytes.substr(0, half)).status, 409);
  EXPECT_EQ(post("/import/api/upload/chunk", "id=" + id + "&offset=" + std::to_string(half), bytes.substr(half)).status,
            200);
  const Json ended = body_of(post("/import/api/upload/end", "id=" + id));
  const fs::path path = fs::u8path(ended["path"].get<std::string>());
  EXPECT_EQ(path_to_utf8(path.filename()), id + "_evil.zip");
  const HttpResult listed = get("/import/api/list", zip_query(path));
  EXPECT_EQ(body_of(listed)["conversations"].size(), 4u);

  EXPECT_EQ(post("/import/api/upload/chunk", "id=0123456789abcdef0123456789abcdef", "x").status, 404);
  const std::string short_id =
      body_of(post("/import/api/upload/begin", {}, R"({"name":"s.zip","size":100})"))["upload_id"];
  post("/import/api/upload/chunk", "id=" + short_id, "abc");
  EXPECT_EQ(body_of(post("/import/api/upload/end", "id=" + short_id))["error"], "upload_incomplete");
}

TEST_F(ImportRoutes, ImportedTextFetchesNothingAndLinklessRecordsGetNoAddress) {
  // The archive names a server of this machine; tests may reach it, so only the import's own refusal
  // keeps it unasked.
  const testing::ScopedLocalFetch local_fetch;
  testing::LocalHttpServer server(
      [](const std::string&) { return testing::LocalHttpServer::Response(200, "image/png", testing::tiny_png()); });
  testing::write_takeout_fixture(takeout);
  settings["OUTPUT_FORMAT"] = Json::array({"html", "md", "pdf"});
  std::string linkless;
  const Json listed = body_of(get("/import/api/list", zip_query(takeout)));
  for (const Json& row : listed["conversations"])
    if (gemini_export::is_unplaced_group(row["id"].get<std::string>())) linkless = row["id"];
  ASSERT_FALSE(linkless.empty());
  const Json messages = Json::array(
      {{{"role", "user"}, {"text", "リンクのない記録"}},
       {{"role", "assistant"},
        {"text", "![x](" + server.url("/plain.png") + ") [[QUILLET_GEMIMG: " + server.url("/gg/made.png") + " ]]"}}});
  Json body = save_body(linkless, "リンクのない記録", messages);
  body["url"] = "https://gemini.google.com/app/" + linkless;  // what an older page sends
  const HttpResult saved = post("/import/api/save", {}, body.dump());
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(body_of(saved)["saved"], true);
  EXPECT_TRUE(server.targets().empty());
  const auto html = files_under(save_root, ".html");
  ASSERT_EQ(html.size(), 1u);
  EXPECT_EQ(testing::slurp(html[0]).find("gemini.google.com/app/"), std::string::npos);
  EXPECT_EQ(files_under(save_root, ".pdf").size(), 1u);
}

TEST_F(ImportRoutes, ASaveAfterCancelDoesNothingUntilTheRunEnds) {
  testing::write_takeout_fixture(takeout);
  const Json messages = Json::array({{{"role", "user"}, {"text", "q"}}});
  EXPECT_EQ(post("/import/api/cancel").status, 200);
  const Json cancelled = body_of(post("/import/api/save", {}, save_body("bbb222", "t", messages).dump()));
  EXPECT_EQ(cancelled["cancelled"], true);
  EXPECT_TRUE(files_under(save_root, ".md").empty());
  const Json progress = body_of(get("/import/api/progress"))["progress"];
  EXPECT_EQ(progress["cancelled"], true);
  EXPECT_EQ(progress["done"], 0);
  // The page reads the progress at the end of every run; the next run saves again.
  EXPECT_EQ(body_of(post("/import/api/save", {}, save_body("bbb222", "t", messages).dump()))["saved"], true);
}

TEST_F(ImportRoutes, WindowWorkGoesThroughTheMainThreadQueue) {
  std::atomic<int> settings_opened{0};
  std::thread::id picker_thread, settings_thread;
  ctx->pick_zip = [&] {
    picker_thread = std::this_thread::get_id();
    return std::string("/tmp/chosen.zip");
  };
  ctx->open_settings = [&] {
    settings_thread = std::this_thread::get_id();
    ++settings_opened;
  };
  std::atomic<bool> stop{false};
  std::thread main_thread([&] {
    while (!stop) {
      queue.pump(4);
      std::this_thread::sleep_for(10ms);
    }
  });
  const Json picked = body_of(post("/import/api/pick"));
  EXPECT_EQ(picked["path"], "/tmp/chosen.zip");
  EXPECT_EQ(picked["reason"], "");
  EXPECT_EQ(post("/import/api/settings").status, 200);
  for (int i = 0; i < 200 && settings_opened == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(settings_opened, 1);
  const std::thread::id main_id = main_thread.get_id();
  stop = true;
  main_thread.join();
  EXPECT_EQ(picker_thread, main_id);
  EXPECT_EQ(settings_thread, main_id);

  ctx->pick_wait = 100ms;  // nobody pumps now: the route gives up, the late choice is dropped
  EXPECT_EQ(body_of(post("/import/api/pick"))["reason"], "no_response");
  ctx->pick_zip = [] { return std::string(); };
  queue.pump(4);
  std::thread pumper([&] {
    std::this_thread::sleep_for(20ms);
    queue.pump(4);
  });
  ctx->pick_wait = 5s;
  EXPECT_EQ(body_of(post("/import/api/pick"))["reason"], "cancelled");
  pumper.join();

  ctx->pick_zip = nullptr;
  EXPECT_EQ(post("/import/api/pick").status, 503);
  EXPECT_EQ(body_of(post("/import/api/handoff", "kind=bogus"))["error"], "bad_kind");
}

TEST_F(ImportRoutes, AnInstanceStartedForTheImportPageEndsWhenThePageCloses) {
  BridgeRuntime runtime;
  {
    testing::ScopedEnv unset("QUILLET_STARTED_FOR_IMPORT", std::nullopt);
    EXPECT_EQ(post("/import/api/closed").status, 200);
    EXPECT_FALSE(check_import_idle_exit(*ctx, &runtime));
  }
  testing::ScopedEnv started("QUILLET_STARTED_FOR_IMPORT", "1");
  EXPECT_TRUE(check_import_idle_exit(*ctx, &runtime));
  EXPECT_TRUE(runtime.tab_closed.load());

  BridgeRuntime idle_runtime;
  ctx->page_closed = false;
  EXPECT_EQ(post("/import/api/ping").status, 200);
  EXPECT_FALSE(check_import_idle_exit(*ctx, &idle_runtime));
  ctx->last_seen_ms = ctx->last_seen_ms.load() - 91'000;
  EXPECT_TRUE(check_import_idle_exit(*ctx, &idle_runtime));
}

TEST_F(ImportRoutes, AFailedWriteIsReportedAndNotRecorded) {
  testing::write_takeout_fixture(takeout);
  fs::create_directories(save_root);
  testing::write_text(save_root / "html", "a file where the HTML folder would go");
  const Json messages = Json::array({{{"role", "user"}, {"text", "q"}}, {{"role", "assistant"}, {"text", "a"}}});
  const HttpResult r = post("/import/api/save", {}, save_body("bbb222", "t", messages).dump());
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(body_of(r)["error"], "write_failed");
  const ImportLedger ledger = load_ledger(save_root, store);
  EXPECT_FALSE(ledger.entries.count("gemini:bbb222"));
}

TEST_F(ImportRoutes, ConcurrentSavesOfOneConversationLetExactlyOneThrough) {
  testing::write_takeout_fixture(takeout);
  const std::string body = save_body("bbb222", "t", Json::array({{{"role", "user"}, {"text", "q"}}})).dump();
  std::vector<Json> answers(4);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < answers.size(); ++i)
    threads.emplace_back([&, i] { answers[i] = body_of(post("/import/api/save", {}, body)); });
  for (auto& t : threads) t.join();
  int saved = 0;
  for (const Json& a : answers) saved += a.value("saved", false) ? 1 : 0;
  EXPECT_EQ(saved, 1);
  EXPECT_EQ(files_under(save_root, ".md").size(), 1u);
}

TEST_F(ImportRoutes, UnplacedFilesAreWrittenOnceAndSizesAreMeasured) {
  testing::write_takeout_fixture(takeout);
  const Json first = body_of(post("/import/api/unplaced", zip_query(takeout)));
  EXPECT_EQ(first["files"], 2);
  EXPECT_EQ(first["images"], 1);
  const Json second = body_of(post("/import/api/unplaced", zip_query(takeout)));
  EXPECT_EQ(second["files"], 2);
  const Json sizes = body_of(get("/import/api/sizes", zip_query(takeout)));
  EXPECT_EQ(sizes["conversations"].size(), 4u);
  EXPECT_GT(sizes["unplaced"].get<int>(), 0);
  const Json texts = body_of(get("/import/api/texts"));
  EXPECT_TRUE(texts["texts"].contains("btn.start"));
}

}  // namespace
}  // namespace quillet
