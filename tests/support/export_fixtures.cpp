/*
 * Builds the export archives that tests read: three complete fixtures for Takeout, ChatGPT and
 * Claude, and two kinds of irregular zip. The fixtures put their content together as HTML or JSON
 * text and hand it to write_zip, which stores it through libzip. patch_declared_size works on an
 * archive that is already written and edits its bytes in place. write_overlapping_zip goes without
 * libzip and writes the headers field by field, with crc32_of and the put functions. Failures in
 * libzip or in the name conversion surface as std::runtime_error.
 */
#include "support/export_fixtures.h"

#include <unicode/ucnv.h>
#include <zip.h>

#include <array>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace quillet::testing {

namespace fs = std::filesystem;

namespace {

// The CRC-32 used by zip, computed bytewise through a table that is built on the first call and
// then reused. Empty input gives 0, since the starting value and the final XOR cancel out.
std::uint32_t crc32_of(const std::string& data) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      // Eight steps, one per bit, with the low bit first. For i = 128 seven shifts bring the value
      // to 1, and the eighth shifts it out and leaves 0xEDB88320 as the entry.
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : data) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// Zip numbers are little-endian whatever the machine: 0x1234 is written as 34 12, and put32 turns
// 0x04034b50 into 50 4B 03 04, the bytes "PK" 3 4.
void put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Binary mode here and in write_all keeps line-end bytes and zero bytes unchanged, which offsets
// into an archive depend on.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
void write_all(const fs::path& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

// One activity record in the markup of the page: the content cell has the prompt, the time and the
// answer, and the caption cell has the link. Without a prompt the label line is left out, and
// without a conversation id the link is, so readers can be tested on both gaps. Texts go in
// unescaped, so a caller writes "&amp;" where the page should show "&".
std::string record_html(const ActivityFixtureRecord& r) {
  std::string body;
  if (!r.prompt.empty()) body += "送信したメッセージ: " + r.prompt + "<br>";
  body += r.ts + " JST<br>" + r.answer_html;
  std::string html =
      "<div class=\"outer-cell mdl-cell mdl-cell--12-col mdl-shadow--2dp\"><div class=\"mdl-grid\">"
      "<div class=\"header-cell mdl-cell mdl-cell--12-col\"><p class=\"mdl-typography--title\">Gemini "
      "アプリ<br></p></div>"
      "<div class=\"content-cell mdl-cell mdl-cell--6-col mdl-typography--body-1\">" +
      body + "</div>";
  html +=
      "<div class=\"content-cell mdl-cell mdl-cell--12-col mdl-typography--caption\"><b>サービス:</b><br>Gemini アプリ";
  if (!r.conv_id.empty()) html += "<br><a href=\"https://gemini.google.com/app/" + r.conv_id + "\">会話</a>";
  html += "</div></div></div>\n";
  return html;
}

}  // namespace

// Converts in two steps, UTF-8 to UTF-16 and then to the Windows Japanese code page. ICU functions
// do nothing once status holds a failure, so the single check at the end covers all four calls,
// and the converters are closed before it can throw. A character missing from the code page is
// replaced by a substitute and is not an error.
std::string to_cp932(const std::string& utf8) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* conv = ucnv_open("windows-31j", &status);
  // Room for the worst case: n bytes of UTF-8 give at most n UTF-16 units, and each takes at most
  // two bytes here. A three-byte kanji becomes one unit and then two bytes, out of 14 reserved.
  std::string out(utf8.size() * 2 + 8, '\0');
  std::u16string wide(utf8.size() + 1, u'\0');
  UConverter* u8 = ucnv_open("UTF-8", &status);
  const int32_t wn = ucnv_toUChars(u8, wide.data(), static_cast<int32_t>(wide.size()), utf8.data(),
                                   static_cast<int32_t>(utf8.size()), &status);
  const int32_t n = ucnv_fromUChars(conv, out.data(), static_cast<int32_t>(out.size()), wide.data(), wn, &status);
  ucnv_close(u8);
  ucnv_close(conv);
  if (U_FAILURE(status)) throw std::runtime_error("cp932 conversion failed");
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Replaces an archive already at the path. Members are added in the order given, but libzip writes
// the file in zip_close, so errors can still appear there.
void write_zip(const fs::path& path, const std::vector<ZipMember>& members) {
  int error = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!za) throw std::runtime_error("zip_open failed");
  for (const ZipMember& m : members) {
    // The final 0 tells libzip neither to copy nor to free the buffer. The data is read as late as
    // zip_close, so members must stay alive and unchanged until then; building the data in a local
    // inside the loop would leave a dangling pointer.
    zip_source_t* src = zip_source_buffer(za, m.data.data(), m.data.size(), 0);
    const std::string name = m.legacy_name ? to_cp932(m.name) : m.name;
    // Legacy names are stored as cp932 bytes without the UTF-8 mark, so the archive does not tell
    // a reader which encoding to use. The overwrite flag makes a repeated name replace the earlier
    // member instead of failing.
    const zip_flags_t flags = ZIP_FL_OVERWRITE | (m.legacy_name ? ZIP_FL_ENC_CP437 : ZIP_FL_ENC_UTF_8);
    if (!src || zip_file_add(za, name.c_str(), src, flags) < 0) {
      // A source belongs to the archive only after a successful add, so on failure it is freed
      // here. zip_discard then drops the archive without writing it.
      if (src) zip_source_free(src);
      zip_discard(za);
      throw std::runtime_error("zip_file_add failed");
    }
  }
  if (zip_close(za) != 0) throw std::runtime_error("zip_close failed");
}

// Makes the headers claim another unpacked size while data and checksum stay as they are.
// stored_name is compared with the raw bytes in the archive, so a legacy member needs its cp932
// form. A name that does not occur leaves the content unchanged.
void patch_declared_size(const fs::path& path, const std::string& stored_name, std::uint32_t size) {
  std::string bytes = read_all(path);
  // Goes through the headers with one signature; the other arguments are the offsets of size, name
  // length and name, counted from the signature.
  auto patch = [&](std::string_view signature, std::size_t size_at, std::size_t name_len_at, std::size_t name_at) {
    for (std::size_t pos = bytes.find(signature); pos != std::string::npos; pos = bytes.find(signature, pos + 4)) {
      // The two length bytes are joined low byte first: 06 00 gives 6. The casts to unsigned char
      // keep bytes from 0x80 up from turning negative.
      const auto len = static_cast<unsigned char>(bytes[pos + name_len_at]) |
                       (static_cast<unsigned char>(bytes[pos + name_len_at + 1]) << 8);
      // Compares the whole stored name including its length, so "a.txt" does not match a member
      // called "a.txt.bak".
      if (bytes.compare(pos + name_at, static_cast<std::size_t>(len), stored_name) != 0) continue;
      for (int i = 0; i < 4; ++i) bytes[pos + size_at + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
    }
  };
  // The size stands both in the local header and in the central directory, at different offsets
  // (22 and 24). Both are changed so that a reader sees the same claim whichever it uses.
  patch(std::string_view("PK\x03\x04", 4), 22, 26, 30);
  patch(std::string_view("PK\x01\x02", 4), 24, 28, 46);
  write_all(path, bytes);
}

// Stores the data once but lists it copies + 1 times: copies = 3 gives m0.txt to m3.txt, all
// pointing to the same bytes. The listed sizes then add up to four times what the file holds. The
// entry count is a 16-bit field, so copies must stay below 65535.
void write_overlapping_zip(const fs::path& path, const std::string& data, int copies) {
  const std::uint32_t crc = crc32_of(data);
  const auto size = static_cast<std::uint32_t>(data.size());
  std::string out;
  const std::string first = "m0.txt";
  put32(out, 0x04034b50);
  put16(out, 20), put16(out, 0), put16(out, 0), put16(out, 0), put16(out, 0);
  // The compression method above is 0, stored, so packed and unpacked size are equal and the data
  // follows as it is.
  put32(out, crc), put32(out, size), put32(out, size);
  put16(out, static_cast<std::uint16_t>(first.size())), put16(out, 0);
  out += first + data;
  // Offset of the central directory: 30 bytes of local header, 6 of name and then the data, so 4
  // bytes of data give 40.
  const auto cd_start = static_cast<std::uint32_t>(out.size());
  for (int i = 0; i <= copies; ++i) {
    const std::string name = "m" + std::to_string(i) + ".txt";
    put32(out, 0x02014b50);
    put16(out, 20), put16(out, 20), put16(out, 0), put16(out, 0), put16(out, 0), put16(out, 0);
    put32(out, crc), put32(out, size), put32(out, size);
    put16(out, static_cast<std::uint16_t>(name.size())), put16(out, 0), put16(out, 0), put16(out, 0), put16(out, 0);
    // The second zero is the offset of the local header. It is the same in each entry, and that
    // makes the entries overlap.
    put32(out, 0), put32(out, 0);
    out += name;
  }
  // Measured before the end record is added, since it must cover the entries alone: 46 bytes plus
  // the name for each, so 104 for m0.txt and m1.txt.
  const auto cd_size = static_cast<std::uint32_t>(out.size()) - cd_start;
  put32(out, 0x06054b50);
  put16(out, 0), put16(out, 0), put16(out, static_cast<std::uint16_t>(copies + 1)),
      put16(out, static_cast<std::uint16_t>(copies + 1));
  put32(out, cd_size), put32(out, cd_start), put16(out, 0);
  write_all(path, out);
}

// Keeps the records in the order given and does not sort, so the caller decides the order on the
// page.
std::string activity_page(const std::vector<ActivityFixtureRecord>& newest_first) {
  std::string page =
      "<!DOCTYPE html><html><head><meta charset=\"UTF-8\"><title>マイ アクティビティ</title></head><body>"
      "<div class=\"mdl-grid\">\n";
  for (const ActivityFixtureRecord& r : newest_first) page += record_html(r);
  return page + "</div></body></html>\n";
}

// The length of 16 is spelled out because the literal contains zero bytes, at which a plain
// std::string would stop. It covers the 8-byte signature, a 4-byte length and "IHDR"; the rest is
// filler, so type detection works but decoding as an image does not.
std::string tiny_png() { return std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + std::string(40, '\x01'); }
// Cut the same way at 11 bytes, through the zero that ends "JFIF".
std::string tiny_jpeg() { return std::string("\xFF\xD8\xFF\xE0\0\x10JFIF\0", 11) + std::string(40, '\x02'); }

void write_takeout_fixture(const fs::path& path) {
  const std::string long_prompt(100, 'x');
  // Covers the cases of matching files to a page: photo.png has a member only under photo.jpg,
  // a%28b%29.jpg needs percent-decoding to find a(b).jpg, and gone.png has no member. Three
  // records share the id aaa111 and one has no link. The rows are not in time order throughout:
  // 08:00 on 1 January stands before 12:00, and the first question of aaa111 comes last.
  const std::vector<ActivityFixtureRecord> records = {
      {"aaa111", "二つ目の質問", "2025/01/02 10:05:00",
       "<p>表です</p><table><tr><th>列</th></tr><tr><td>値</td></tr></table>"
       "<pre><code>print(1)</code></pre>"
       "<a href=\"photo.png\">photo.png</a><img src=\"a%28b%29.jpg\"><img src=\"gone.png\" alt=\"消えた\">"
       "<a href=\"report.pdf\">報告書.pdf</a><a href=\"https://example.com/\">外部</a>"},
      {"aaa111", "", "2025/01/02 10:03:00", "<p>Canvas を使用しました</p>"},
      {"", "リンクのない記録", "2025/01/02 09:00:00", "<p>答え</p>"},
      {"ccc333", "", "2025/01/01 08:00:00", "<p>ツールを使用</p>"},
      {"bbb222", long_prompt, "2025/01/01 12:00:00", "<p>長い答え</p>"},
      {"aaa111", "最初の質問\nです", "2025/01/02 10:00:00", "<p>最初の答え &amp; 説明</p>"},
  };
  const std::string folder = kTakeoutGeminiFolder;
  // Members in the Gemini folder get legacy names, the two outside it UTF-8 ones. orphan.png is
  // mentioned by no record, and the outside pages belong to no Gemini activity.
  write_zip(path, {
                      {folder + "マイアクティビティ.html", activity_page(records), true},
                      {folder + "photo.jpg", tiny_jpeg(), true},
                      {folder + "a(b).jpg", tiny_jpeg(), true},
                      {folder + "report.pdf", "%PDF-1.4 report", true},
                      {folder + "orphan.png", tiny_png(), true},
                      {folder + "notes.txt", "## メモ\n", true},
                      {"Takeout/other/readme.html", "<html>other service</html>", false},
                      {"Takeout/archive_browser.html", "<html>catalogue</html>", false},
                  });
}

void write_chatgpt_fixture(const fs::path& path) {
  using nlohmann::json;
  // Builds one entry of the mapping; its id appears both on the node and in the message, and
  // metadata is an empty object unless given.
  auto node = [](const std::string& id, const std::string& parent, const std::string& role, json content,
                 json metadata = json::object()) {
    json message = {{"id", id}, {"author", {{"role", role}}}, {"content", content}, {"metadata", metadata}};
    return json{{"id", id}, {"parent", parent}, {"message", message}};
  };
  // A tree with two answers under u1. Following the parents back from current_node gives a2, u1,
  // root, so a1 is a side branch. h1 is marked hidden and c1 is code, and both hang below a2,
  // outside that path. The title has outer blanks to be trimmed.
  json branching = {{"conversation_id", "conv-branch"},
                    {"title", "  枝分かれ  "},
                    {"create_time", 1700000000.0},
                    {"update_time", 1700000100.0},
                    {"current_node", "a2"},
                    {"mapping",
                     {{"root", {{"id", "root"}, {"parent", nullptr}, {"message", nullptr}}},
                      {"u1", node("u1", "root", "user", {{"content_type", "text"}, {"parts", {"質問"}}})},
                      {"a1", node("a1", "u1", "assistant", {{"content_type", "text"}, {"parts", {"答え一"}}})},
                      {"a2", node("a2", "u1", "assistant", {{"content_type", "text"}, {"parts", {"答え二"}}})},
                      {"h1", node("h1", "a2", "assistant", {{"content_type", "text"}, {"parts", {"hidden"}}},
                                  {{"is_visually_hidden_from_conversation", true}})},
                      {"c1", node("c1", "a2", "assistant", {{"content_type", "code"}, {"text", "x"}})}}}};
  // Differs from the first conversation on purpose: its key is "id" instead of "conversation_id"
  // and it has no current_node. The image is named file_img1 in the pointer but file-img1 in the
  // attachment, and result.csv is referenced twice under one id.
  json with_files = {{"id", "conv-files"},
                     {"title", "ファイル付き"},
                     {"create_time", 1700000300.0},
                     {"update_time", 1700000500.0},
                     {"is_starred", true},
                     {"mapping",
                      {{"u1", node("u1", "", "user",
                                   {{"content_type", "multimodal_text"},
                                    {"parts", {json{{"asset_pointer", "sediment://file_img1"}}, "この画像は?"}}},
                                   {{"attachments", {{{"id", "file-img1"}, {"name", "cat.png"}}}}})},
                       {"a1", node("a1", "u1", "assistant", {{"content_type", "text"}, {"parts", {"表を作りました"}}},
                                   {{"content_references",
                                     {{{"type", "file"}, {"id", "file-gen1"}, {"name", "result.csv"}},
                                      {{"type", "file"}, {"id", "file-gen1"}, {"name", "result.csv"}}}}})}}}};
  // The first conversations file holds a list, the second a bare object. file_gen1.dat has an
  // underscore where the reference has a hyphen. The two orphan files are referenced nowhere, and
  // their .dat names leave just the content to tell their type.
  write_zip(path, {
                      {"conversations-000.json", json::array({branching}).dump(), false},
                      {"conversations-001.json", with_files.dump(), false},
                      {"file-img1.dat", tiny_png(), false},
                      {"file_gen1.dat", "a,b\n1,2\n", false},
                      {"file-orphan9.dat", "%PDF-1.4 orphan", false},
                      {"file-orphan8.dat", "## heading\ntext", false},
                      {"conversation_asset_file_names.json", json{{"file-img1.dat", "cat.png"}}.dump(), false},
                      {"users.json", "[]", false},
                  });
}

void write_claude_fixture(const fs::path& path) {
  using nlohmann::json;
  // Parent id of the first messages. No message has this id, so walking up the parents ends there.
  const std::string root = "00000000-0000-4000-8000-000000000000";
  // m2 and m3 both answer m1. The later one, m3 at 12:20, is listed before m2 at 12:10, so list
  // position and time disagree and a reader has to choose by one of them knowingly.
  json branching = {{"uuid", "c-1"},
                    {"name", "分岐した会話"},
                    {"created_at", "2026-04-19T12:00:00.000000Z"},
                    {"updated_at", "2026-04-19T12:22:10.417314Z"},
                    {"chat_messages",
                     {{{"uuid", "m1"},
                       {"parent_message_uuid", root},
                       {"sender", "human"},
                       {"text", "質問"},
                       {"created_at", "2026-04-19T12:00:00Z"}},
                      {{"uuid", "m3"},
                       {"parent_message_uuid", "m1"},
                       {"sender", "assistant"},
                       {"text", "新しい答え"},
                       {"created_at", "2026-04-19T12:20:00Z"}},
                      {{"uuid", "m2"},
                       {"parent_message_uuid", "m1"},
                       {"sender", "assistant"},
                       {"text", "古い答え"},
                       {"created_at", "2026-04-19T12:10:00Z"}}}}};
  // Has no updated_at, unlike the other conversation, so a reader needs another time to fall back
  // on.
  json stub_only = {{"uuid", "c-2"},
                    {"name", "添付だけ"},
                    {"created_at", "2026-04-18T09:00:00Z"},
                    {"chat_messages",
                     {{{"uuid", "s1"},
                       {"parent_message_uuid", root},
                       {"sender", "human"},
                       {"text", ""},
                       {"files", {{{"file_name", ""}}}}}}}};
  // The older conversation is put first, so a list sorted by time differs from the order in the
  // file.
  write_zip(path, {{"users.json", "[{\"uuid\":\"u\"}]", false},
                   {"conversations.json", json::array({stub_only, branching}).dump(), false}});
}

}  // namespace quillet::testing
