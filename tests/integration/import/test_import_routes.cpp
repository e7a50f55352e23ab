/*
 * Tests the import routes over real HTTP: each test starts a receiver on a free loopback port,
 * adds the routes, and plays the part of the import page. The usual path is to list an archive,
 * load a conversation, post its converted messages to be saved, and read the progress, which also
 * ends the run. The tests then look at the JSON answers, the files under the save folder and the
 * ledger that decides what is skipped. Settings, editions, readers and window callbacks are
 * swapped between requests, which go on using the same server context.
 */
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <array>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "common/path_text.h"
#include "core/import/import_ledger.h"
#include "core/import/import_routes.h"
#include "core/import/vendor_reader.h"
#include "core/receiver/local_receiver.h"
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

// Escapes slashes, backslashes and ampersands too, so a whole path stays one query value. libcurl
// allocates the result, which therefore has to go back through `curl_free`.
std::string encode(const std::string& text) {
  char* escaped = curl_easy_escape(nullptr, text.c_str(), static_cast<int>(text.size()));
  std::string out = escaped;
  curl_free(escaped);
  return out;
}

// A body that is not JSON becomes a discarded value here rather than a parse exception.
Json body_of(const HttpResult& r) { return Json::parse(r.body, nullptr, false); }

// A folder that does not exist gives an empty list, which lets tests ask for files before anything
// was saved. Sorting is needed because directory iteration has no fixed order.
std::vector<fs::path> files_under(const fs::path& root, const std::string& ext) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator(); ++it)
    if (it->is_regular_file() && it->path().extension() == ext) out.push_back(it->path());
  std::sort(out.begin(), out.end());
  return out;
}

// Holds one running receiver with its import context, and keeps the archive, ledger, uploads and
// saved files inside one temporary folder per test.
class ImportRoutes : public ::testing::Test {
 protected:
  void SetUp() override { start(ExportKind::takeout); }
  void TearDown() override { receiver->stop(); }

  // Can be called again in the middle of a test to expect another vendor's archives. The receiver
  // and context are replaced, while the save folder and ledger path stay, so results of several
  // kinds add up.
  void start(ExportKind kind) {
    gemini::register_edition();
    if (receiver) receiver->stop();
    ReceiverOptions options;
    // Port 0 lets the system choose a free port; `url` asks the receiver which one it got.
    options.port = 0;
    receiver = std::make_shared<LocalReceiver>(options);
    receiver->start();
    edition = std::make_shared<const EditionProfile>(gemini::build_gemini_profile());
    ctx = std::make_shared<ImportServer>();
    SaveServices services;
    services.edition = edition;
    services.default_save_dir = save_root;
    ctx->destination = make_save_destination(services);
    settings = load_settings();
    // Two formats by default, so one save leaves one HTML and one Markdown file; tests that count
    // files or ledger paths rely on it.
    settings["OUTPUT_FORMAT"] = Json::array({"html", "md"});
    // Read through the fixture on each call, so a test can change `settings` after the server has
    // started and the next save follows it.
    ctx->destination.load_settings = [this] { return settings; };
    ctx->destination.current_save_dir = [this] { return save_root; };
    ctx->token = receiver->token();
    ctx->expected_kind = kind;
    ctx->ledger_store = store;
    ctx->uploads = std::make_shared<UploadStore>(dir.path() / "uploads");
    // Work for the main thread only enters the queue. Nothing runs it until a test pumps, which
    // lets the tests choose the thread and also play a main thread that does not answer.
    ctx->call_on_main = [this](MainThreadQueue::Work work, std::chrono::milliseconds wait) {
      return queue.submit(std::move(work), wait);
    };
    add_import_routes(*receiver, ctx);
  }

  // Puts the token first and the query after it, as in "?token=T&id=x". With `with_token` false
  // the query stands alone, so a test can send a wrong token or none.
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

  // An empty `zip` means the fixture's Takeout archive. The update time is the same for every
  // body, so repeated saves differ only in what a test passes.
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
  // Must stay ahead of the paths below, whose initialisers call `dir.path()`; members are
  // initialised in the order they are declared.
  testing::TempDir dir;
  fs::path save_root = dir.path() / "Gemini_Quillet_Log";
  fs::path store = dir.path() / "data" / "import_index.json";
  fs::path takeout = dir.path() / "takeout.zip";
  std::shared_ptr<LocalReceiver> receiver;
  std::shared_ptr<const EditionProfile> edition;
  std::shared_ptr<ImportServer> ctx;
  MainThreadQueue queue;
  Json settings;
};

// The token is checked before the route is looked up: an unknown path answers 403 without a token
// and 404 with one, so a caller without the token cannot learn which routes exist.
TEST_F(ImportRoutes, EveryPathUnderImportNeedsTheTokenAndALoopbackHost) {
  struct Case {
    const char* method;
    std::string path;
    bool token;
    std::vector<std::string> headers;
    long status;
  };
  const std::string port = std::to_string(receiver->port());
  // A valid token does not help a request whose Host names another machine, while "localhost" is
  // accepted. "/imports" shows that the prefix is matched as a whole path part.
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
  // A wrong token sent in the query is refused just like a missing one.
  const HttpResult wrong = http_request("GET", url("/import/api/formats", "token=wrong", false));
  EXPECT_EQ(wrong.status, 403);
  // Refusals and errors carry the same headers as answers.
  EXPECT_EQ(wrong.headers.at("cache-control"), "no-store");
  EXPECT_EQ(get("/import/api/list").headers.at("x-content-type-options"), "nosniff");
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
  // The searched text "script-src 'nonce-" is 18 characters long, so the nonce starts at `at + 18`
  // and runs to the next single quote.
  const std::string nonce = policy.substr(at + 18, policy.find('\'', at + 18) - at - 18);
  EXPECT_EQ(nonce.size(), 32u);
  for (const char* part : {"default-src 'none'", "frame-ancestors 'none'", "connect-src 'self'"})
    EXPECT_NE(policy.find(part), std::string::npos) << part;
  // Neither 'unsafe-inline' nor 'unsafe-eval' may appear; either would loosen the rule that
  // scripts need the nonce.
  EXPECT_EQ(policy.find("unsafe-"), std::string::npos);

  const std::string& page = first.body;
  // The component and the page's own script are the only scripts, both under the nonce.
  EXPECT_NE(page.find("<script nonce=\"" + nonce + "\" src=\"/import/parser.js?token=" + encode(receiver->token())),
            std::string::npos);
  std::size_t scripts = 0;
  // Compares the 15 characters of `<script nonce="` at each script tag. The JSON data element
  // opens with a type attribute instead and is not counted.
  for (std::size_t p = page.find("<script"); p != std::string::npos; p = page.find("<script", p + 1))
    scripts += page.compare(p, 15, "<script nonce=\"") == 0 ? 1 : 0;
  EXPECT_EQ(scripts, 2u);
  // The values travel as a data element the browser never runs; `<` is written \u003c in it, so no text
  // (the lead text's line breaks, a token) can close it.
  const std::string opening = "<script type=\"application/json\" id=\"page-values\">";
  const std::size_t data_at = page.find(opening);
  ASSERT_NE(data_at, std::string::npos);
  // Cuts out the text between the opening tag and the next closing tag, as a browser would. A
  // value that closed the element early would leave broken JSON and fail the parse below.
  const std::string data =
      page.substr(data_at + opening.size(), page.find("</script>", data_at) - data_at - opening.size());
  const Json values = Json::parse(data);
  EXPECT_EQ(values["token"], receiver->token());
  EXPECT_EQ(values["parser_global"], "QUILLET_GEMINI_PARSE");
  EXPECT_EQ(values["conv_url_prefix"], "https://gemini.google.com/app/");
  EXPECT_NE(data.find("\\u003cbr>"), std::string::npos);
  // The escaped line break above shows that the lead text really contains markup; here no raw `<`
  // may be left anywhere in the data.
  EXPECT_EQ(data.find('<'), std::string::npos);
  EXPECT_EQ(page.find("{{"), std::string::npos);

  // Every page gets a nonce of its own.
  EXPECT_NE(get("/import").headers.at("content-security-policy"), policy);
}

// Goes through a whole import as the page does it, then saves the same conversation again, first
// plainly and then with force.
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
  // Two records stand for the four messages counted in the list, since each holds a question and
  // its answer.
  ASSERT_EQ(records.size(), 2u);

  // What the page's conversion component makes of the two records.
  const std::string asset = gemini_export::ASSET_URL_PREFIX;
  // The picture is named by the asset prefix plus its file name. The server has to find it in the
  // archive, as the request carries no image bytes.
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
  // One image was referenced and one was filled from the archive, so the other two counters stay
  // at zero.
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
  // The picture is called photo.png but is embedded as JPEG, so the name does not settle the data
  // type written into the page.
  EXPECT_NE(page.find("data:image/jpeg;base64,"), std::string::npos);
  EXPECT_NE(testing::slurp(md[0]).find("二つ目の質問"), std::string::npos);
  EXPECT_TRUE(fs::exists(save_root / fs::u8path(files_folder_name()) / fs::u8path("報告書.pdf")));

  // The title differs this time and the save is still skipped: the conversation's id decides, not
  // its title.
  const Json again = body_of(post("/import/api/save", {}, save_body("aaa111", "x", messages).dump()));
  EXPECT_EQ(again["saved"], false);
  EXPECT_EQ(again["skipped"], true);
  EXPECT_EQ(body_of(get("/import/api/list", zip_query(takeout)))["conversations"][0]["imported"], true);

  // With force the ledger entry no longer stops the save.
  const Json forced =
      body_of(post("/import/api/save", {}, save_body("aaa111", rows[0]["title"], messages, true).dump()));
  EXPECT_EQ(forced["saved"], true);
  EXPECT_EQ(files_under(save_root, ".html").size(), 2u);  // a numbered second file, the first untouched

  const Json progress = body_of(get("/import/api/progress"))["progress"];
  // The three requests were the first save, the skipped one and the forced one; done counts all of
  // them, 2 saved plus 1 skipped.
  EXPECT_EQ(progress["done"], 3);
  EXPECT_EQ(progress["saved"], 2);
  EXPECT_EQ(progress["skipped"], 1);
}

// The ledger is shared with ordinary saves. An entry written without any import must mark the row
// in the list and stop the import's save.
TEST_F(ImportRoutes, ANormalSaveRecordedInTheLedgerShowsAsImportedAndIsSkipped) {
  testing::write_takeout_fixture(takeout);
  fs::create_directories(save_root / "html");
  const fs::path file = save_root / "html" / "from the chat page.html";
  testing::write_text(file, "<html></html>");
  // What the save pipeline's ledger hook records after a save from the chat page.
  ASSERT_TRUE(
      record_saved_conversation(save_root, edition->edition_name, "bbb222", "from the chat page", {file}, store));
  const Json rows = body_of(get("/import/api/list", zip_query(takeout)))["conversations"];
  // Checks both directions: the recorded conversation is marked and each other row is not.
  for (const Json& row : rows) EXPECT_EQ(row["imported"], row["id"] == "bbb222") << row["id"];
  const Json answer = body_of(
      post("/import/api/save", {}, save_body("bbb222", "t", Json::array({{{"role", "user"}, {"text", "q"}}})).dump()));
  EXPECT_EQ(answer["skipped"], true);
}

// Takes each vendor's archive through list, load, save and a skipped second save, restarting the
// server with the matching expected kind.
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
    // The archive is passed explicitly, because `save_body` would otherwise name the Takeout file,
    // which this test never writes.
    const Json answer = body_of(post("/import/api/save", {}, save_body(c.id, "t", c.messages, false, archive).dump()));
    EXPECT_EQ(answer["saved"], true) << export_kind_value(c.kind);
    const Json second = body_of(post("/import/api/save", {}, save_body(c.id, "t", c.messages, false, archive).dump()));
    EXPECT_EQ(second["skipped"], true);
  }
  const auto md = files_under(save_root, ".md");
  // One Markdown file per vendor: the second save of each was skipped, and both vendors save into
  // the same folder.
  ASSERT_EQ(md.size(), 2u);
  std::string all = testing::slurp(md[0]) + testing::slurp(md[1]);
  // The posted ChatGPT messages never mention result.csv, so this line can only come from the
  // archive during the save.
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
  // A ZIP end record alone: the 4 signature bytes and 18 zero bytes, 22 in all, make a well-formed
  // archive without entries. It must be told apart from a file that is no ZIP.
  testing::write_text(no_members, std::string("PK\x05\x06", 4) + std::string(18, '\0'));
  const fs::path chatgpt = dir.path() / "chatgpt.zip";
  testing::write_chatgpt_fixture(chatgpt);
  const fs::path text_file = dir.path() / "notes.txt";
  testing::write_text(text_file, "x");
  // A download broken off: the archive's first half.
  const fs::path half = dir.path() / "half.zip";
  const std::string whole = testing::slurp(takeout);
  // A ZIP keeps its directory at the end, so the first half still begins like an archive but
  // cannot be opened as one.
  testing::write_text(half, whole.substr(0, whole.size() / 2));
  const fs::path unrelated = dir.path() / "photos.zip";
  testing::write_zip(unrelated, {{"IMG_0001.jpg", testing::tiny_png()}, {"notes/readme.txt", "hello"}});
  struct Case {
    std::string query;
    long status;
    std::string error;
  };
  // Network and device paths are refused for their form, also with mixed slashes: they answer 400
  // and not the 404 of a missing file. The remaining cases separate files that are no ZIP, ZIPs
  // that are no export, and exports of another vendor.
  const std::vector<Case> cases = {
      {"", 400, "zip_required"},
      {"zip=" + encode("\\\\host\\share\\x.zip"), 400, "zip_path_refused"},
      {"zip=" + encode("//host/share/x.zip"), 400, "zip_path_refused"},
      {"zip=" + encode("\\\\.\\pipe\\x.zip"), 400, "zip_path_refused"},
      {"zip=" + encode("/\\host\\share\\x.zip"), 400, "zip_path_refused"},
      {"zip=" + encode("\\/host/share/x.zip"), 400, "zip_path_refused"},
      {zip_query(text_file), 400, "not_a_zip"},
      {zip_query(half), 400, "not_a_zip"},
      {zip_query(unrelated), 400, "not_an_export"},
      {zip_query(dir.path() / "missing.zip"), 404, "zip_not_found"},
      {zip_query(fake), 400, "not_a_zip"},
      {zip_query(empty), 400, "not_a_zip"},
      {zip_query(chatgpt), 400, "wrong_vendor"},
      {zip_query(no_members), 400, "archive_empty"},
  };
  for (const Case& c : cases) {
    const HttpResult r = get("/import/api/list", c.query);
    EXPECT_EQ(r.status, c.status) << c.query;
    EXPECT_EQ(body_of(r)["error"], c.error) << c.query;
  }
  // A wrong vendor's answer names both kinds, so the page can say what was found and what was
  // wanted.
  const Json wrong = body_of(get("/import/api/list", zip_query(chatgpt)));
  EXPECT_EQ(wrong["detected"], "chatgpt");
  EXPECT_EQ(wrong["expected"], "gemini");

  // Archives are judged by their content, not their name.
  const fs::path renamed = dir.path() / "takeout-20250102.download";
  fs::copy_file(takeout, renamed);
  EXPECT_EQ(body_of(get("/import/api/list", zip_query(renamed)))["conversations"].size(), 4u);
  // A Takeout without the Gemini activity lists nothing and names the folder it looked in.
  const fs::path other_takeout = dir.path() / "takeout-youtube.zip";
  testing::write_zip(other_takeout, {{"Takeout/YouTube/history.html", "<html><body>watched</body></html>"}});
  const Json none = body_of(get("/import/api/list", zip_query(other_takeout)));
  // A Takeout without the wanted folder is a valid answer with no rows, unlike photos.zip above,
  // which is refused as no export.
  EXPECT_EQ(none["ok"], true);
  EXPECT_TRUE(none["conversations"].empty());
  EXPECT_EQ(none["looked_in"], testing::kTakeoutGeminiFolder);

  // An overlong id is refused as a bad request, while a short unknown one is looked up and
  // reported as not found.
  const HttpResult long_id = get("/import/api/conversation", zip_query(takeout) + "&id=" + std::string(10000, 'a'));
  EXPECT_EQ(long_id.status, 400);
  const HttpResult unknown = get("/import/api/conversation", zip_query(takeout) + "&id=ffff");
  EXPECT_EQ(body_of(unknown)["error"], "conversation_not_found");
  // Broken JSON is a 400; a body that parses but has no messages gets an error code of its own.
  EXPECT_EQ(post("/import/api/save", {}, "[1,2").status, 400);
  EXPECT_EQ(body_of(post("/import/api/save", {}, R"({"id":"x"})"))["error"], "messages_required");
}

TEST_F(ImportRoutes, UploadInChunksThenListTheUploadedArchive) {
  testing::write_takeout_fixture(takeout);
  const std::string bytes = testing::slurp(takeout);
  // The name carries parent folders and a question mark. Only "evil.zip" may be left of it, behind
  // the upload id, so a name cannot lead out of the upload folder.
  const Json begun =
      body_of(post("/import/api/upload/begin", {}, Json{{"name", "..\\..\\evil?.zip"}, {"size", bytes.size()}}.dump()));
  ASSERT_EQ(begun["ok"], true);
  // 8388608 bytes are 8 MiB, the chunk size the page is told to use.
  EXPECT_EQ(begun["chunk_size"], 8388608);
  const std::string id = begun["upload_id"];
  const std::size_t half = bytes.size() / 2;
  EXPECT_EQ(body_of(post("/import/api/upload/chunk", "id=" + id + "&offset=0", bytes.substr(0, half)))["received"],
            half);
  // Offset 0 was already received and the store now expects `half`, so the repeated chunk is a
  // conflict. The correct second half is still accepted afterwards.
  EXPECT_EQ(post("/import/api/upload/chunk", "id=" + id + "&offset=0", bytes.substr(0, half)).status, 409);
  EXPECT_EQ(post("/import/api/upload/chunk", "id=" + id + "&offset=" + std::to_string(half), bytes.substr(half)).status,
            200);
  const Json ended = body_of(post("/import/api/upload/end", "id=" + id));
  const fs::path path = fs::u8path(ended["path"].get<std::string>());
  EXPECT_EQ(path_to_utf8(path.filename()), id + "_evil.zip");
  const HttpResult listed = get("/import/api/list", zip_query(path));
  EXPECT_EQ(body_of(listed)["conversations"].size(), 4u);

  EXPECT_EQ(post("/import/api/upload/chunk", "id=0123456789abcdef0123456789abcdef", "x").status, 404);
  // 100 bytes are announced and 3 are sent, so ending the upload has to fail.
  const std::string short_id =
      body_of(post("/import/api/upload/begin", {}, R"({"name":"s.zip","size":100})"))["upload_id"];
  post("/import/api/upload/chunk", "id=" + short_id, "abc");
  EXPECT_EQ(body_of(post("/import/api/upload/end", "id=" + short_id))["error"], "upload_incomplete");
}

TEST_F(ImportRoutes, RefusedUploadsLeaveTheFolderSoWrongDropsNeverUseUpTheCap) {
  const fs::path folder = dir.path() / "uploads";
  // The cap is 2, but the test uploads four archives in turn. If refused ones stayed, a later
  // begin would be turned down before the valid archive came.
  ctx->uploads = std::make_shared<UploadStore>(folder, UploadLimits{2, 1u << 20});
  // Runs begin, chunk and end, and answers the stored path, or an empty one when begin is refused.
  // The callers assert on the empty path to notice a cap that was reached.
  const auto upload = [&](const std::string& name, const std::string& bytes) {
    const Json begun =
        body_of(post("/import/api/upload/begin", {}, Json{{"name", name}, {"size", bytes.size()}}.dump()));
    if (begun["ok"] != true) return fs::path();
    const std::string id = begun["upload_id"];
    post("/import/api/upload/chunk", "id=" + id + "&offset=0", bytes);
    return fs::u8path(body_of(post("/import/api/upload/end", "id=" + id))["path"].get<std::string>());
  };
  const fs::path unrelated = dir.path() / "photos.zip";
  testing::write_zip(unrelated, {{"IMG_0001.jpg", "jpeg"}});
  testing::write_takeout_fixture(takeout);
  const std::string whole = testing::slurp(takeout);
  struct Case {
    const char* name;
    std::string bytes;
    const char* error;
  };
  const std::vector<Case> refused = {
      {"half.zip", whole.substr(0, whole.size() / 2), "not_a_zip"},
      {"empty.zip", std::string("PK\x05\x06", 4) + std::string(18, '\0'), "archive_empty"},
      {"photos.zip", testing::slurp(unrelated), "not_an_export"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    const fs::path path = upload(c.name, c.bytes);
    ASSERT_FALSE(path.empty()) << "the upload cap was reached by refused archives";
    EXPECT_EQ(body_of(get("/import/api/list", zip_query(path)))["error"], c.error);
    // Listing is what removes a refused upload; the file was still there when the upload ended.
    EXPECT_FALSE(fs::exists(path));
  }
  const fs::path right = upload("takeout.zip", whole);
  ASSERT_FALSE(right.empty());
  EXPECT_EQ(body_of(get("/import/api/list", zip_query(right)))["conversations"].size(), 4u);
  // An accepted upload has to stay, because loading and saving read the archive again.
  EXPECT_TRUE(fs::exists(right));
  // An archive the page names that is no upload of this program is only read, never deleted.
  EXPECT_EQ(body_of(get("/import/api/list", zip_query(unrelated)))["error"], "not_an_export");
  EXPECT_TRUE(fs::exists(unrelated));
}

TEST_F(ImportRoutes, ImportedTextFetchesNothingAndLinklessRecordsGetNoAddress) {
  // The archive names a server of this machine; tests may reach it, so only the import's own refusal
  // keeps it unasked.
  const testing::ScopedLocalFetch local_fetch;
  testing::LocalHttpServer server(
      [](const std::string&) { return testing::LocalHttpServer::Response(200, "image/png", testing::tiny_png()); });
  testing::write_takeout_fixture(takeout);
  // PDF is added so that all three renderers meet the image addresses below.
  settings["OUTPUT_FORMAT"] = Json::array({"html", "md", "pdf"});
  std::string linkless;
  const Json listed = body_of(get("/import/api/list", zip_query(takeout)));
  // Takes the id from the listing; a group without a conversation link is recognised by its id
  // alone.
  for (const Json& row : listed["conversations"])
    if (gemini_export::is_unplaced_group(row["id"].get<std::string>())) linkless = row["id"];
  ASSERT_FALSE(linkless.empty());
  // Names the local server in two ways, as a Markdown image and as a generated-image marker, since
  // either could lead to a download.
  const Json messages = Json::array(
      {{{"role", "user"}, {"text", "リンクのない記録"}},
       {{"role", "assistant"},
        {"text", "![x](" + server.url("/plain.png") + ") [[QUILLET_GEMIMG: " + server.url("/gg/made.png") + " ]]"}}});
  Json body = save_body(linkless, "リンクのない記録", messages);
  body["url"] = "https://gemini.google.com/app/" + linkless;  // what an older page sends
  const HttpResult saved = post("/import/api/save", {}, body.dump());
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(body_of(saved)["saved"], true);
  // The server notes the targets it is asked for. None may appear, although the save succeeded and
  // the server was there to answer.
  EXPECT_TRUE(server.targets().empty());
  const auto html = files_under(save_root, ".html");
  ASSERT_EQ(html.size(), 1u);
  // The request did send an address, so the server must drop it by looking at the id; a page
  // without a link must not show one.
  EXPECT_EQ(testing::slurp(html[0]).find("gemini.google.com/app/"), std::string::npos);
  EXPECT_EQ(files_under(save_root, ".pdf").size(), 1u);
}

TEST_F(ImportRoutes, ASaveAfterCancelDoesNothingUntilTheRunEnds) {
  testing::write_takeout_fixture(takeout);
  const Json messages = Json::array({{{"role", "user"}, {"text", "q"}}});
  // Cancel arrives before any save has begun and must still hold for the next one.
  EXPECT_EQ(post("/import/api/cancel").status, 200);
  const Json cancelled = body_of(post("/import/api/save", {}, save_body("bbb222", "t", messages).dump()));
  EXPECT_EQ(cancelled["cancelled"], true);
  EXPECT_TRUE(files_under(save_root, ".md").empty());
  // More than a check: this request also ends the run and clears the cancellation. Without it the
  // last save of this test would be cancelled as well.
  const Json progress = body_of(get("/import/api/progress"))["progress"];
  EXPECT_EQ(progress["cancelled"], true);
  EXPECT_EQ(progress["done"], 0);
  // The page reads the progress at the end of every run; the next run saves again.
  EXPECT_EQ(body_of(post("/import/api/save", {}, save_body("bbb222", "t", messages).dump()))["saved"], true);
}

// The picker and the settings window must run on the thread that pumps the queue, never on a
// receiver thread. A helper thread plays the main thread here.
TEST_F(ImportRoutes, WindowWorkGoesThroughTheMainThreadQueue) {
  // Atomic because the pumping thread increments it while the test thread polls it.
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
  // The settings route answers without waiting for the window, so the test polls for up to 200 ×
  // 10 ms = 2 s.
  for (int i = 0; i < 200 && settings_opened == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(settings_opened, 1);
  // Taken before `join`, because a joined thread only reports the empty id. The recorded ids are
  // compared after the join, when nothing writes them any more.
  const std::thread::id main_id = main_thread.get_id();
  stop = true;
  main_thread.join();
  EXPECT_EQ(picker_thread, main_id);
  EXPECT_EQ(settings_thread, main_id);

  ctx->pick_wait = 100ms;  // nobody pumps now: the route gives up, the late choice is dropped
  EXPECT_EQ(body_of(post("/import/api/pick"))["reason"], "no_response");
  // An empty path means the person closed the picker. It replaces the earlier callback before the
  // queue is pumped again.
  ctx->pick_zip = [] { return std::string(); };
  // Clears what the timed-out request left in the queue, so the next pump serves only the new
  // request.
  queue.pump(4);
  std::thread pumper([&] {
    std::this_thread::sleep_for(20ms);
    queue.pump(4);
  });
  // Long enough for the pumping thread to answer, so the reason is "cancelled" and not
  // "no_response".
  ctx->pick_wait = 5s;
  EXPECT_EQ(body_of(post("/import/api/pick"))["reason"], "cancelled");
  pumper.join();

  // Without a picker the route answers at once that the service is unavailable instead of queueing
  // work.
  ctx->pick_zip = nullptr;
  EXPECT_EQ(post("/import/api/pick").status, 503);
  EXPECT_EQ(body_of(post("/import/api/handoff", "kind=bogus"))["error"], "bad_kind");
}

TEST_F(ImportRoutes, AnInstanceStartedForTheImportPageEndsOnceThePageIsGoneForGood) {
  // A moment one second past the reload grace, passed in as the current time so the test need not
  // wait for it.
  const std::int64_t later = import_steady_ms() + IMPORT_RELOAD_GRACE.count() + 1000;
  // A page pings and closes; a reloaded one pings under its new name: the program stays.
  EXPECT_EQ(post("/import/api/ping", "page=first").status, 200);
  EXPECT_EQ(post("/import/api/closed", "page=first").status, 200);
  BridgeRuntime runtime;
  // Marks the process as started only for the import page; the exit check answers false without
  // this mark.
  testing::ScopedEnv started("QUILLET_STARTED_FOR_IMPORT", "1");
  // The page has just closed and the grace is still running, so a reload could yet follow.
  EXPECT_FALSE(check_import_idle_exit(*ctx, &runtime));
  EXPECT_EQ(post("/import/api/ping", "page=second").status, 200);
  // Even past the grace the program stays, because the page "second" has pinged and not closed.
  EXPECT_FALSE(check_import_idle_exit(*ctx, &runtime, later));
  {
    // With the mark removed for this block, closing the last page does not end the program. The
    // page stays closed afterwards, which the final check needs.
    testing::ScopedEnv unset("QUILLET_STARTED_FOR_IMPORT", std::nullopt);
    EXPECT_EQ(post("/import/api/closed", "page=second").status, 200);
    EXPECT_FALSE(check_import_idle_exit(*ctx, &runtime, later));
  }
  // The last page gone past the grace: the program ends by its own request, not by the flag of a
  // closed chat tab.
  EXPECT_TRUE(check_import_idle_exit(*ctx, &runtime, later));
  EXPECT_TRUE(runtime.quit_requested.load());
  EXPECT_FALSE(runtime.tab_closed.load());
}

// Drives the watch with invented times in milliseconds, so grace and silence are tested without
// sleeping or a server.
TEST(ImportPageWatch, AReloadKeepsTheProgramAPageGoneForGoodEndsIt) {
  using Step = std::function<void(ImportPageWatch&)>;
  // Each step captures its id and time by value, because it runs long after the arguments are
  // gone.
  const auto ping = [](std::string id, std::int64_t at) -> Step { return [=](ImportPageWatch& w) { w.seen(id, at); }; };
  const auto closed = [](std::string id, std::int64_t at) -> Step {
    return [=](ImportPageWatch& w) { w.closed(id, at); };
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::int64_t now;
    bool gone;
  };
  // Closed at 2000, the page may still come back at 6000 but is gone at 7001. A page that loads at
  // 2200 without pinging moves the start of the grace: 7000 is still inside, 7300 is not. Without
  // any closing message only the longer silence counts, as 60000 against 91000 shows for a page
  // never opened.
  const std::vector<Case> cases = {
      {"never opened, within the silence", {}, 60'000, false},
      {"never opened, past the silence", {}, 91'000, true},
      {"open and pinging", {ping("a", 80'000)}, 150'000, false},
      {"closed, within the grace", {ping("a", 1'000), closed("a", 2'000)}, 6'000, false},
      {"closed, past the grace", {ping("a", 1'000), closed("a", 2'000)}, 7'001, true},
      {"reloaded: closed, then the new page pings",
       {ping("a", 1'000), closed("a", 2'000), ping("b", 2'300)},
       60'000,
       false},
      {"the new page loads before the old one's beacon arrives",
       {ping("a", 1'000), ping("b", 2'000), closed("a", 2'010)},
       60'000,
       false},
      {"reloaded page loaded but never pinged", {closed("a", 2'000), ping("", 2'200)}, 7'000, false},
      {"reloaded page loaded but never pinged, past the grace", {closed("a", 2'000), ping("", 2'200)}, 7'300, true},
      {"a late ping of the closed page does not reopen it", {closed("a", 2'000), ping("a", 2'100)}, 7'100, true},
      {"one of two tabs closes", {ping("a", 1'000), ping("b", 1'000), closed("a", 2'000)}, 30'000, false},
      {"a browser killed without a beacon", {ping("a", 1'000)}, 92'000, true},
  };
  for (const Case& c : cases) {
    // The watch starts at time 0, from which the silence runs for a page that never opens.
    ImportPageWatch watch(0);
    for (const Step& step : c.steps) step(watch);
    EXPECT_EQ(watch.verdict(c.now).gone, c.gone) << c.name;
  }
}

TEST_F(ImportRoutes, AFailedWriteIsReportedAndOnlyWhatWasWrittenIsRecorded) {
  testing::write_takeout_fixture(takeout);
  fs::create_directories(save_root);
  // A plain file already has the name of the HTML folder, so the folder cannot be made and that
  // format fails.
  testing::write_text(save_root / "html", "a file where the HTML folder would go");
  const Json messages = Json::array({{{"role", "user"}, {"text", "q"}}, {{"role", "assistant"}, {"text", "a"}}});
  const HttpResult r = post("/import/api/save", {}, save_body("bbb222", "t", messages).dump());
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(body_of(r)["error"], "write_failed");
  const ImportLedger ledger = load_ledger(save_root, store);
  // Ledger keys join the edition name and the conversation id with a colon.
  ASSERT_TRUE(ledger.entries.count("gemini:bbb222"));
  // Exactly the one Markdown path may be recorded; an HTML path here would claim a file that was
  // never written.
  const std::vector<std::string> md_files = {path_to_utf8(files_under(save_root, ".md").at(0))};
  EXPECT_EQ(ledger.entries.at("gemini:bbb222").paths, md_files) << "the Markdown written before the HTML failed";
}

// A PDF that cannot be made must not cost the formats written before it: they are recorded, so the
// next run does not write them again, and no PDF is left under its name.
TEST_F(ImportRoutes, AFailedPdfLeavesTheWrittenFormatsRecordedAndNoPdf) {
  testing::write_takeout_fixture(takeout);
  settings["OUTPUT_FORMAT"] = Json::array({"html", "md", "pdf"});
  struct Case {
    const char* name;
    PdfRenderer pdf;
    std::function<void()> break_it;
  };
  // Leaves a partial PDF behind before throwing, so the save has to remove the file as well as
  // report the error.
  const PdfRenderer writes_then_throws = [](const std::string&, const std::string&, const std::string&,
                                            const std::vector<Message>&, const fs::path& out,
                                            const std::optional<std::string>&, bool, const Json&) -> bool {
    testing::write_text(out, "%PDF-1.4 cut short");
    throw std::runtime_error("font missing");
  };
  const PdfRenderer writes = [](const std::string&, const std::string&, const std::string&, const std::vector<Message>&,
                                const fs::path& out, const std::optional<std::string>&, bool, const Json&) {
    testing::write_text(out, "%PDF-1.4");
    return true;
  };
  // The first case fails inside the renderer. The second uses a renderer that works, but a plain
  // file takes the place of the folder it needs.
  const Case cases[] = {
      {"the renderer throws", writes_then_throws, [] {}},
      {"the PDF folder cannot be made", writes, [&] { testing::write_text(save_root / "pdf", "not a folder"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The folder and ledger are reset before `break_it` runs, since the second case puts its
    // blocking file into the new folder.
    fs::remove_all(save_root);
    fs::remove(store);
    fs::create_directories(save_root);
    // As a page opened anew: the session holds the ledger on disk, not the earlier case's records (whose
    // files are gone with their folder, and whose names differ when the cases straddle a second).
    ctx->session.ledger(save_root, store, true);
    c.break_it();
    // The shared profile is const, so a copy gets the other PDF renderer and takes its place in
    // the destination only; `edition` stays as it was for the next case.
    EditionProfile failing_pdf = *edition;
    failing_pdf.renderers.pdf = c.pdf;
    ctx->destination.edition = std::make_shared<const EditionProfile>(failing_pdf);
    const std::string body =
        save_body("bbb222", "t", Json::array({{{"role", "user"}, {"text", "q"}}, {{"role", "model"}, {"text", "a"}}}))
            .dump();

    const HttpResult first = post("/import/api/save", {}, body);
    EXPECT_EQ(first.status, 500);
    const ImportLedger ledger = load_ledger(save_root, store);
    ASSERT_TRUE(ledger.entries.count("gemini:bbb222")) << "the HTML and Markdown written are recorded";
    const std::vector<std::string>& recorded = ledger.entries.at("gemini:bbb222").paths;
    // The two paths are the HTML and the Markdown file; the failed PDF must not be listed.
    ASSERT_EQ(recorded.size(), 2u);
    for (const std::string& path : recorded) EXPECT_TRUE(fs::exists(utf8_to_path(path))) << path;
    EXPECT_TRUE(files_under(save_root, ".pdf").empty()) << "no PDF presented as written";

    const Json second = body_of(post("/import/api/save", {}, body));
    // The entry alone is enough to skip, even though one of the three formats was never made.
    EXPECT_EQ(second["skipped"], true) << second.dump();
    EXPECT_EQ(files_under(save_root, ".html").size(), 1u) << "the second run wrote nothing again";
  }
}

// Four requests start together without delays. One may save, and the others must find the
// conversation taken or already recorded.
TEST_F(ImportRoutes, ConcurrentSavesOfOneConversationLetExactlyOneThrough) {
  testing::write_takeout_fixture(takeout);
  const std::string body = save_body("bbb222", "t", Json::array({{{"role", "user"}, {"text", "q"}}})).dump();
  // Sized in advance so that each thread writes only its own element and no lock is needed.
  std::vector<Json> answers(4);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < answers.size(); ++i)
    threads.emplace_back([&, i] { answers[i] = body_of(post("/import/api/save", {}, body)); });
  for (auto& t : threads) t.join();
  int saved = 0;
  // An answer without a "saved" field counts as not saved.
  for (const Json& a : answers) saved += a.value("saved", false) ? 1 : 0;
  EXPECT_EQ(saved, 1);
  EXPECT_EQ(files_under(save_root, ".md").size(), 1u);
}

TEST_F(ImportRoutes, TwoSavesOfOneConversationAFewMillisecondsApartSaveItOnce) {
  testing::write_takeout_fixture(takeout);
  const Json messages = Json::array({{{"role", "user"}, {"text", "q"}}, {{"role", "assistant"}, {"text", "a"}}});
  // The second save of each pair starts a little later every time, so some pairs meet the first
  // while it renders and others just as it records.
  constexpr int kPairs = 40;
  std::vector<int> saved(kPairs, 0);
  for (int pair = 0; pair < kPairs; ++pair) {
    const std::string body = save_body("pair" + std::to_string(pair), "pair " + std::to_string(pair), messages).dump();
    // Elements of a bool array are separate objects, so the two threads may write them at the same
    // time; the packed bits of a `std::vector<bool>` would not allow that.
    std::array<bool, 2> answers{};
    std::vector<std::thread> two;
    for (std::size_t second = 0; second < 2; ++second)
      two.emplace_back([&, second] {
        // The delay grows by 0.5 ms per pair, from 0 to 9.5 ms at pair 19, and starts again at
        // pair 20, so each delay is tried twice.
        if (second) std::this_thread::sleep_for(std::chrono::microseconds(500 * (pair % 20)));
        answers[second] = body_of(post("/import/api/save", {}, body)).value("saved", false);
      });
    for (auto& t : two) t.join();
    saved[pair] = int(answers[0]) + int(answers[1]);
  }
  // Comparing whole vectors shows on failure which pair was saved twice or not at all.
  EXPECT_EQ(saved, std::vector<int>(kPairs, 1));
  EXPECT_EQ(files_under(save_root, ".md").size(), static_cast<std::size_t>(kPairs));
  const ImportLedger ledger = load_ledger(save_root, store);
  // Each of the 40 entries has to hold two paths, HTML and Markdown, so no record was lost when
  // saves overlapped.
  for (int pair = 0; pair < kPairs; ++pair)
    EXPECT_EQ(ledger.entries.at("gemini:pair" + std::to_string(pair)).paths.size(), 2u) << pair;
}

TEST_F(ImportRoutes, ASaveNamesItsFolderWhichThePageMayOpenButNotChoose) {
  testing::write_takeout_fixture(takeout);
  const Json messages = Json::array({{{"role", "user"}, {"text", "q"}}, {{"role", "assistant"}, {"text", "a"}}});
  const Json saved = body_of(post("/import/api/save", {}, save_body("bbb222", "t", messages).dump()));
  EXPECT_EQ(saved["folder"], save_root.string());

  // No folder opener is set yet, so the route has to say so instead of calling an empty function.
  EXPECT_EQ(body_of(post("/import/api/open-folder"))["error"], "folder_unavailable");
  std::vector<fs::path> opened;
  bool opens = true;
  // Plays the system's folder opener: it notes each folder asked for and can be made to fail with
  // a text, which the route passes on as detail.
  ctx->open_folder = [&](const fs::path& folder, std::string& error) {
    opened.push_back(folder);
    if (!opens) error = "xdg-open failed (exit 3)";
    return opens;
  };
  // A folder named by the page is not what opens: always the save folder.
  EXPECT_EQ(post("/import/api/open-folder", "folder=" + encode("/etc")).status, 200);
  opens = false;
  const HttpResult failed = post("/import/api/open-folder");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(body_of(failed)["detail"], "xdg-open failed (exit 3)");
  // Both calls received the save folder, including the one whose request named /etc.
  EXPECT_EQ(opened, (std::vector<fs::path>{save_root, save_root}));
}

// Files that belong to no conversation have a route of their own. The second call finds them
// written already and reports 0.
TEST_F(ImportRoutes, UnplacedFilesAreWrittenOnceAndSizesAreMeasured) {
  testing::write_takeout_fixture(takeout);
  const Json first = body_of(post("/import/api/unplaced", zip_query(takeout)));
  EXPECT_EQ(first["files"], 2);
  EXPECT_EQ(first["images"], 1);
  const Json second = body_of(post("/import/api/unplaced", zip_query(takeout)));
  EXPECT_EQ(second["files"], 0);
  const Json sizes = body_of(get("/import/api/sizes", zip_query(takeout)));
  // Sizes are measured for all four conversations of the list, with the unplaced files counted
  // separately.
  EXPECT_EQ(sizes["conversations"].size(), 4u);
  EXPECT_GT(sizes["unplaced"].get<int>(), 0);
  const Json texts = body_of(get("/import/api/texts"));
  EXPECT_TRUE(texts["texts"].contains("btn.start"));
}

/// Puts a changed activity-export reader in the table while alive; the real one comes back after.
class ScopedReader {
 public:
  // The real reader is copied before the table entry is replaced, so `change` can wrap it and the
  // destructor can put it back. The changed reader is made once, and each lookup gets a copy of
  // it.
  explicit ScopedReader(const std::function<VendorReader(const VendorReader& real)>& change)
      : real_(*reader_for(ExportKind::takeout)) {
    register_export_reader(ExportKind::takeout, "gemini", [changed = change(real_)] { return changed; });
  }
  ~ScopedReader() {
    // Captures a copy, not the member, because the table keeps the function after this object is
    // gone.
    register_export_reader(ExportKind::takeout, "gemini", [real = real_] { return real; });
  }

 private:
  VendorReader real_;
};

// Loading and saving one conversation should share one open archive and one parse. The wrapped
// reader counts the real work behind the requests.
TEST_F(ImportRoutes, OneConversationsLoadAndSaveOpenTheArchiveOnceAndParseItOnce) {
  testing::write_takeout_fixture(takeout);
  struct Seen {
    // The reader is called on server threads, so the counters need a lock.
    std::mutex mutex;
    int loads = 0, indexes = 0;
    // Collects the addresses of the archive objects passed in; a single address means both
    // conversations used the same opening.
    std::set<const ExportZip*> openings;
  };
  auto seen = std::make_shared<Seen>();
  ScopedReader counting([seen](const VendorReader& real) {
    VendorReader r = real;
    r.load_conversation = [real, seen](ExportZip& zip, const std::string& id) {
      std::lock_guard lock(seen->mutex);
      ++seen->loads;
      seen->openings.insert(&zip);
      return real.load_conversation(zip, id);
    };
    r.build_asset_index = [real, seen](ExportZip& zip) {
      std::lock_guard lock(seen->mutex);
      ++seen->indexes;
      seen->openings.insert(&zip);
      return real.build_asset_index(zip);
    };
    return r;
  });
  const Json messages = Json::array({{{"role", "user"}, {"text", "q"}}, {{"role", "assistant"}, {"text", "a"}}});
  ASSERT_EQ(get("/import/api/list", zip_query(takeout)).status, 200);
  for (const char* id : {"aaa111", "bbb222"}) {
    ASSERT_EQ(get("/import/api/conversation", zip_query(takeout) + "&id=" + id).status, 200);
    ASSERT_EQ(body_of(post("/import/api/save", {}, save_body(id, id, messages).dump()))["saved"], true);
  }
  // Two conversations were loaded and saved with two parses, so each save reused what its load had
  // read. The asset index was built once for both.
  EXPECT_EQ(seen->loads, 2);
  EXPECT_EQ(seen->indexes, 1);
  EXPECT_EQ(seen->openings.size(), 1u);

  // The end of a run lets the archive go: the next load opens it and reads the conversation again.
  get("/import/api/progress");
  ASSERT_EQ(get("/import/api/conversation", zip_query(takeout) + "&id=aaa111").status, 200);
  // One more load than before shows that ending the run dropped the parsed conversation, although
  // "aaa111" had been read earlier.
  EXPECT_EQ(seen->loads, 3);
}

/// Holds every caller until opened; counts who arrived.
class Gate {
 public:
  // Counts the arrival before waiting, so `wait_for_arrivals` sees callers that are held. Both
  // waits share one condition variable, which is why every change wakes all waiters and each
  // checks its own condition.
  void pass() {
    std::unique_lock lock(mutex_);
    ++arrived_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
  }
  void wait_for_arrivals(int n) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return arrived_ >= n; });
  }
  // The gate stays open, so callers that arrive later pass without stopping.
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int arrived_ = 0;
  bool open_ = false;
};

// Archive work must not occupy the threads that answer everything else. Two size requests are held
// inside the reader while health and event requests are sent.
TEST_F(ImportRoutes, SlowArchiveWorkLeavesHealthAndEventsAnswering) {
  testing::write_takeout_fixture(takeout);
  auto gate = std::make_shared<Gate>();
  ScopedReader slow([gate](const VendorReader& real) {
    VendorReader r = real;
    r.estimate_sizes = [real, gate](ExportZip& zip) {
      gate->pass();
      return real.estimate_sizes(zip);
    };
    return r;
  });
  // As many slow size measures as the receiver has serving threads.
  std::vector<std::thread> waiting;
  std::vector<long> statuses(2);
  for (std::size_t i = 0; i < statuses.size(); ++i)
    waiting.emplace_back([&, i] { statuses[i] = get("/import/api/sizes", zip_query(takeout)).status; });
  // Both measures must really be held before the next requests go out; otherwise a quick answer
  // would prove nothing.
  gate->wait_for_arrivals(2);

  const std::string health =
      testing::raw_exchange(receiver->port(), "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  // The event route gets its token in the JSON body, not in the query as the import routes do.
  const std::string event_body = Json{{"token", receiver->token()}, {"event", "status"}}.dump();
  const std::string event =
      testing::raw_exchange(receiver->port(),
                            "POST /event HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Type: "
                            "application/json\r\nContent-Length: " +
                                std::to_string(event_body.size()) + "\r\n\r\n" + event_body);
  // The gate opens and the threads are joined before the answers are checked. A thread still
  // joinable when its vector is destroyed would end the whole test program.
  gate->open();
  for (auto& t : waiting) t.join();

  EXPECT_TRUE(health.starts_with("HTTP/1.1 200")) << health;
  EXPECT_TRUE(event.starts_with("HTTP/1.1 202")) << event;
  // The held requests finish normally once released, so the wait delayed them without making them
  // fail.
  EXPECT_EQ(statuses, (std::vector<long>{200, 200}));
}

}  // namespace
}  // namespace quillet
