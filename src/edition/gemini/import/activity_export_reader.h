#pragma once
// The Gemini export (an activity page, newest record first, plus attachment files) cut into
// conversations by the conversation link each record carries.
#include <set>
#include <string>
#include <vector>

#include "core/import/vendor_reader.h"

namespace quillet::gemini_export {

/// @brief Marks archive assets inside answer HTML; the host never resolves.
inline constexpr const char* ASSET_URL_PREFIX = "https://quillet-asset.invalid/asset/";
/// @brief The conversation id of a single record without a conversation link. Its group is listed under
/// `unplaced_group_id` of its records, so the linkless records of two archives never share a ledger key.
inline constexpr const char* UNPLACED_ID = "unplaced";
/// @brief "unplaced-" and 16 hexadecimal digits of a digest of the group's record cells, in page order.
std::string unplaced_group_id(const std::vector<std::string_view>& cells);
/// @brief Whether an id names the group of records without a conversation link (it has no address).
bool is_unplaced_group(std::string_view id);

struct ActivityRecord {
  std::string conv_id;
  std::string prompt;
  std::string html;  // attachment links rewritten, relative image sources prefixed
  std::string ts;    // "YYYY/MM/DD hh:mm:ss" or empty
  std::vector<std::pair<std::string, std::string>> files;  // (relative source, display name)
};

const ExportEntry* activity_member(const ExportZip& zip);
/// @brief One record cell of the page; absent when it has no body.
std::optional<ActivityRecord> cut_record(std::string_view cell);
/// @brief Every record of a page, in page order (newest first).
std::vector<ActivityRecord> cut_records(std::string_view page);
/// @brief True when a record only notes an action (no prompt, no rich element, short text).
bool is_action_note(const ActivityRecord& record);

std::vector<ConversationSummary> list_conversations(ExportZip& zip);
std::optional<RawJson> load_conversation(ExportZip& zip, const std::string& id);
AssetIndex build_asset_index(ExportZip& zip);
/// @brief The member a reference names: exact basename, then percent-decoded, then same stem.
const ExportEntry* find_member(const ExportZip& zip, const AssetIndex& index, std::string_view reference);
std::set<std::string> collect_referenced_names(ExportZip& zip, const AssetIndex& index);
AssetIndex unplaced_candidates(const ExportZip& zip);
ImageAttachResult attach_images_from_activity(std::vector<Message>& messages, ExportZip& zip, const AssetIndex& index);
FileAttachResult write_attached_files(std::vector<Message>& messages, const RawJson& raw, ExportZip& zip,
                                      const AssetIndex& index, const std::filesystem::path& save_root);
SizeMeasure estimate_sizes(ExportZip& zip);
UnplacedResult write_unplaced(ExportZip& zip, const std::filesystem::path& save_root);

/// @brief Drops the page kept from the last archive read (it can take as much memory as the page is long).
void release_page_cache();

/// @brief The reader's row of the vendor table (kind `takeout`, wire value "gemini").
VendorReader activity_export_reader();
/// @brief Registers the reader with the shared vendor table; called when the edition registers.
void register_activity_export_reader();

}  // namespace quillet::gemini_export
