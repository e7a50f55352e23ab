#pragma once
// What every export reader returns and the table that maps an archive kind to its reader.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_reader.h"
#include "core/import/export_archive.h"
#include "core/model/message.h"

namespace quillet {

struct ConversationSummary {
  std::string conv_id;
  std::string title;
  std::optional<double> create_time;
  std::optional<double> update_time;
  int message_count = 0;
  int image_count = 0;
  bool has_branches = false;
  bool is_archived = false;
  bool is_starred = false;
  std::string source_member;
};

/// @brief Rows ordered by update time (else create time, else 0), newest first; ties keep their order.
void sort_newest_first(std::vector<ConversationSummary>& rows);

struct ImageAttachResult {
  int total = 0;
  int filled = 0;
  int missing = 0;
  int too_big = 0;
};

/// @brief What writing a conversation's attached files did.
struct FileAttachResult {
  int marked = 0;
  int written = 0;
  std::filesystem::path folder;        // empty when nothing was written
  std::vector<std::string> too_large;  // names left out: over the archive's member limit
};

/// @brief What writing the files no conversation references did.
struct UnplacedResult {
  int files = 0;
  int images = 0;
  std::filesystem::path folder;
};

/// @brief What the page's size estimate is made from: the bytes of every picture the conversation embeds
/// (each once), of the files it copies and of its text, and how many of the text's characters are
/// Chinese, Japanese or Korean (ideographs, kana, hangul, their punctuation and full-width forms).
struct ConversationSizes {
  std::vector<std::uint64_t> pictures;
  std::uint64_t copy = 0;
  std::uint64_t text = 0;
  std::uint64_t cjk = 0;
  void add_text(std::string_view t);
};
struct SizeMeasure {
  std::vector<std::pair<std::string, ConversationSizes>> conversations;
  std::uint64_t unplaced = 0;
};

struct VendorReader {
  ExportKind kind = ExportKind::unknown;
  std::string label;
  std::string parser_global;
  std::string parser_entry;
  std::string looks_in;  // where in an archive the reader finds conversations, named when it finds none
  std::function<std::vector<ConversationSummary>(ExportZip&)> list_conversations;
  std::function<std::optional<RawJson>(ExportZip&, const std::string& id)> load_conversation;
  std::function<std::string(const std::string& id)> conversation_url;
  std::function<AssetIndex(ExportZip&)> build_asset_index;
  std::function<ImageAttachResult(std::vector<Message>&, ExportZip&, const AssetIndex&)> attach_images;
  std::function<UnplacedResult(ExportZip&, const std::filesystem::path& save_root)> write_unplaced;
  std::function<FileAttachResult(std::vector<Message>&, const RawJson&, ExportZip&, const AssetIndex&,
                                 const std::filesystem::path& save_root)>
      attach_files;
  std::function<SizeMeasure(ExportZip&)> estimate_sizes;
  /// Lets go of what the reader keeps between requests (the last page read); called when the import
  /// page closes. Empty for a reader that keeps nothing.
  std::function<void()> release_cache;
};

/// @brief The reader of a kind; absent for `unknown` and for a kind whose reader is not registered.
/// A fresh record on every call.
std::optional<VendorReader> reader_for(ExportKind kind);
/// @brief The kinds with a reader, in the order ChatGPT, Claude, activity export.
std::vector<ExportKind> supported_kinds();
/// @brief Adds the reader of a kind whose reader lives with its edition, with the kind's wire value.
void register_export_reader(ExportKind kind, const std::string& wire_value, std::function<VendorReader()> make);
/// @brief The wire value registered for a kind.
std::optional<std::string> registered_kind_value(ExportKind kind);

}  // namespace quillet
