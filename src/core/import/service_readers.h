#pragma once
// Readers of the ChatGPT and Claude exports: conversations stored as JSON in the shape of each
// service's web API, listed for the page and handed out raw for the conversion component.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/import/vendor_reader.h"

namespace quillet {

/// @brief Each conversation object of the given members, one member parsed at a time; broken members skipped.
void for_each_conversation(ExportZip& zip, const std::vector<const ExportEntry*>& members,
                           const std::function<bool(const RawJson& conversation, const std::string& member)>& visit);

namespace chatgpt_export {
std::vector<const ExportEntry*> conversation_members(const ExportZip& zip);
std::vector<ConversationSummary> list_conversations(ExportZip& zip);
std::optional<RawJson> load_conversation(ExportZip& zip, const std::string& id);
AssetIndex build_asset_index(ExportZip& zip);
/// @brief Message id -> (file id, file name) of its file references.
std::map<std::string, std::vector<std::pair<std::string, std::string>>> collect_file_refs(const RawJson& conversation);
std::set<std::string> referenced_file_ids(const RawJson& conversation);
FileAttachResult attach_generated_files(std::vector<Message>& messages, const RawJson& conversation, ExportZip& zip,
                                        const AssetIndex& index, const std::filesystem::path& save_root);
UnplacedResult write_unplaced(ExportZip& zip, const std::filesystem::path& save_root);
SizeMeasure estimate_sizes(ExportZip& zip);
}  // namespace chatgpt_export

namespace claude_export {
std::vector<ConversationSummary> list_conversations(ExportZip& zip);
std::optional<RawJson> load_conversation(ExportZip& zip, const std::string& id);
std::string find_leaf_uuid(const RawJson& chat_messages);
std::vector<RawJson> leaf_chain(const RawJson& chat_messages, const std::string& leaf);
SizeMeasure estimate_sizes(ExportZip& zip);
}  // namespace claude_export

}  // namespace quillet
