#pragma once
// Small synthetic export archives shaped like the services' bulk exports, made at test time:
// a Takeout archive with a Japanese activity page, a ChatGPT export with branches, a Claude export.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quillet::testing {

struct ZipMember {
  std::string name;  // UTF-8; stored without the UTF-8 flag as code page 932 when `legacy_name`
  std::string data;
  bool legacy_name = false;
};

/// @brief Writes a ZIP archive (deflated members) with the given members, in order.
void write_zip(const std::filesystem::path& path, const std::vector<ZipMember>& members);
/// @brief Rewrites the uncompressed size of every header of the named member (stored name bytes).
void patch_declared_size(const std::filesystem::path& path, const std::string& stored_name, std::uint32_t size);
/// @brief Appends central-directory copies of the first member under new names, all pointing at the
/// first member's data (members that share their bytes).
void write_overlapping_zip(const std::filesystem::path& path, const std::string& data, int copies);
/// @brief UTF-8 text as code page 932 bytes.
std::string to_cp932(const std::string& utf8);

/// @brief One activity record as the Takeout page writes it.
struct ActivityFixtureRecord {
  std::string conv_id;  // empty: no conversation link
  std::string prompt;   // empty: no prompt line
  std::string ts;       // "2025/01/02 10:00:00"
  std::string answer_html;
};
std::string activity_page(const std::vector<ActivityFixtureRecord>& newest_first);

/// Folder of the Gemini app inside a Takeout archive (stored without the UTF-8 flag).
inline const std::string kTakeoutGeminiFolder = "Takeout/マイ アクティビティ/Gemini アプリ/";

/// @brief The standard Takeout fixture:
/// - conversation "aaa111": two records (prompts "最初の質問 …" and "二つ目の質問"), the newer answer with a
///   table, code, a `photo.png` image link (member `photo.jpg`), an `a%28b%29.jpg` image (member `a(b).jpg`),
///   a missing `gone.png` and a link to `report.pdf`; plus one action note;
/// - conversation "bbb222": one record with a 100-character prompt;
/// - conversation "ccc333": only action notes;
/// - one record without a link (group "unplaced");
/// - orphans `orphan.png` and `notes.txt`; an unrelated `Takeout/other/readme.html`.
void write_takeout_fixture(const std::filesystem::path& path);
/// @brief A ChatGPT export split over two members, with a branching conversation, an image attachment,
/// a generated file reference, an orphan `.dat` and the original-name map.
void write_chatgpt_fixture(const std::filesystem::path& path);
/// @brief A Claude export: users.json and conversations.json with a branching conversation and one whose
/// only message carries an unnamed attachment stub.
void write_claude_fixture(const std::filesystem::path& path);

/// @brief A tiny valid PNG and JPEG.
std::string tiny_png();
std::string tiny_jpeg();

}  // namespace quillet::testing
