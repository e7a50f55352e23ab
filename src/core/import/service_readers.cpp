/*
 * Turns the JSON inside two kinds of export archive into summaries, single raw conversations and
 * size estimates, and for one kind also writes the files that belong to them. Both namespaces read
 * through for_each_conversation, whose visitor returns false to stop the walk. In chatgpt_export,
 * normalized asset ids link the messages to archive entries through an index built beforehand. In
 * claude_export, the message tree is reduced to the one branch that ends at the latest message.
 * The small readers at the top give a neutral value for a missing key, so incomplete records need
 * no checks of their own.
 */
#include "core/import/service_readers.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>

#include "common/file_io.h"
#include "common/iso_time.h"
#include "common/path_text.h"
#include "common/text.h"
#include "core/import/attachments.h"

namespace quillet {

namespace fs = std::filesystem;

namespace {

// A number or null under the key reads as empty too, so callers need to test only for emptiness.
std::string text_of(const RawJson& object, const char* key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<double> number_of(const RawJson& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  if (it->is_number()) return it->get<double>();
  // A number stored as text counts as well: "12.5" gives 12.5. stod throws on text that does not
  // start with a number, which ends as no value, and isfinite refuses "inf" and "nan".
  if (it->is_string()) {
    try {
      std::size_t used = 0;
      const double v = std::stod(it->get<std::string>(), &used);
      if (used > 0 && std::isfinite(v)) return v;
    } catch (...) {
    }
  }
  return std::nullopt;
}

// Zero, the empty string, an empty array and an empty object are false. A string with any content
// is true, even "false".
bool truth_of(const RawJson& object, const char* key) {
  if (!object.is_object()) return false;
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return false;
  if (it->is_boolean()) return it->get<bool>();
  if (it->is_number()) return it->get<double>() != 0;
  if (it->is_string()) return !it->get<std::string>().empty();
  return !it->empty();
}

const RawJson& member(const RawJson& object, const char* key) {
  // Static because a reference to it is returned. It lets lookups be nested: for a message without
  // "content", member(member(message, "content"), "parts") ends in null instead of failing.
  static const RawJson null_value;
  if (!object.is_object()) return null_value;
  auto it = object.find(key);
  return it == object.end() ? null_value : *it;
}

/// The conversation among `members` whose id (by `id_of`) is `id` trimmed, as `shape` hands it out
/// (absent: found but unusable). The search stops at the first match.
std::optional<RawJson> find_conversation(ExportZip& zip, const std::vector<const ExportEntry*>& members,
                                         const std::string& id, const std::function<std::string(const RawJson&)>& id_of,
                                         const std::function<std::optional<RawJson>(const RawJson&)>& shape) {
  const std::string wanted = trim(id);
  // A conversation without an id yields an empty string from id_of, so an empty wanted id would
  // match the first such conversation.
  if (wanted.empty()) return std::nullopt;
  std::optional<RawJson> found;
  for_each_conversation(zip, members, [&](const RawJson& conv, const std::string&) {
    if (id_of(conv) != wanted) return true;
    // conv belongs to the parsed member and is gone after the walk, so shape must return a value
    // of its own.
    found = shape(conv);
    return false;
  });
  return found;
}

}  // namespace

void for_each_conversation(ExportZip& zip, const std::vector<const ExportEntry*>& members,
                           const std::function<bool(const RawJson&, const std::string&)>& visit) {
  for (const ExportEntry* entry : members) {
    std::optional<RawJson> data;
    try {
      data = parse_outside_json(zip.read_text(*entry));
    } catch (const ExportError&) {
      continue;
    }
    if (!data) continue;
    // A member that holds a single conversation as a bare object is wrapped in an array of one, so
    // both layouts go through the same loop below.
    if (data->is_object()) data = RawJson::array({std::move(*data)});
    if (!data->is_array()) continue;
    const std::string base = entry->basename();
    // Items that are not objects are passed over. When the visitor returns false the function
    // itself returns, so later members are not even read.
    for (const RawJson& item : *data)
      if (item.is_object() && !visit(item, base)) return;
  }
}

namespace chatgpt_export {

namespace {

constexpr const char* kNameMap = "conversation_asset_file_names.json";

// Listing, loading and estimating all take the id from here, so an id shown in the list finds the
// same conversation again. "id" is used only when "conversation_id" is missing or blank.
std::string conversation_id(const RawJson& conv) {
  std::string id = trim(text_of(conv, "conversation_id"));
  return id.empty() ? trim(text_of(conv, "id")) : id;
}

// Nodes come in the mapping's own order and not along the parent links, so this suits counting and
// collecting but not rebuilding the thread.
template <class Fn>
void for_each_node(const RawJson& conv, Fn fn) {
  const RawJson& mapping = member(conv, "mapping");
  if (!mapping.is_object()) return;
  for (const auto& [key, node] : mapping.items()) fn(node);
}

// Decides what counts as a message in the list. A missing content type is read as "text", so a
// user message without one still counts, while roles other than user and assistant do not.
bool visible_message(const RawJson& message) {
  if (!message.is_object()) return false;
  const std::string role = ascii_lower(text_of(member(message, "author"), "role"));
  if (role != "user" && role != "assistant") return false;
  if (truth_of(member(message, "metadata"), "is_visually_hidden_from_conversation")) return false;
  std::string type = text_of(member(message, "content"), "content_type");
  if (type.empty()) type = "text";
  return type == "text" || type == "multimodal_text";
}

}  // namespace

std::vector<const ExportEntry*> conversation_members(const ExportZip& zip) {
  std::vector<const ExportEntry*> out;
  for (const ExportEntry* e : zip.find(std::nullopt, "conversations", ".json"))
    if (e->basename() != kNameMap) out.push_back(e);
  // Names are compared as text, so "conversations-002.json" comes before "conversations-010.json".
  // The order matters when an id occurs twice, because loading takes the first match.
  std::stable_sort(out.begin(), out.end(), [](auto* a, auto* b) { return a->basename() < b->basename(); });
  return out;
}

std::vector<ConversationSummary> list_conversations(ExportZip& zip) {
  std::vector<ConversationSummary> rows;
  for_each_conversation(zip, conversation_members(zip), [&](const RawJson& conv, const std::string& base) {
    const RawJson& mapping = member(conv, "mapping");
    const std::string id = conversation_id(conv);
    // An item without nodes or without an id gets no row; returning true moves the walk on to the
    // next one.
    if (!mapping.is_object() || mapping.empty() || id.empty()) return true;
    ConversationSummary row;
    row.conv_id = id;
    row.title = trim(text_of(conv, "title"));
    row.create_time = number_of(conv, "create_time");
    row.update_time = number_of(conv, "update_time");
    row.is_archived = truth_of(conv, "is_archived");
    row.is_starred = truth_of(conv, "is_starred");
    row.source_member = base;
    std::map<std::string, int> children;
    for_each_node(conv, [&](const RawJson& node) {
      const std::string parent = text_of(node, "parent");
      // The second node that names the same parent marks a branch: with B and C both under A, the
      // count for A reaches 2. This runs before the visibility test, so hidden nodes make branches
      // too.
      if (!parent.empty() && ++children[parent] > 1) row.has_branches = true;
      const RawJson& message = member(node, "message");
      if (!visible_message(message)) return;
      ++row.message_count;
      // Parts may be plain strings or objects. text_of gives nothing for a string, so only objects
      // with a pointer are counted as images.
      const RawJson& parts = member(member(message, "content"), "parts");
      if (parts.is_array())
        for (const RawJson& part : parts)
          if (!text_of(part, "asset_pointer").empty()) ++row.image_count;
    });
    rows.push_back(std::move(row));
    return true;
  });
  sort_newest_first(rows);
  return rows;
}

std::optional<RawJson> load_conversation(ExportZip& zip, const std::string& id) {
  return find_conversation(zip, conversation_members(zip), id, conversation_id,
                           [](const RawJson& conv) -> std::optional<RawJson> { return conv; });
}

AssetIndex build_asset_index(ExportZip& zip) {
  AssetIndex index;
  // If two entries normalize to the same id, the later one replaces the earlier.
  for (const ExportEntry& e : zip.entries())
    if (ends_with(e.basename(), ".dat")) index.by_id[normalize_asset_id(e.basename())] = e;
  // The name map is optional. When it is absent, unreadable or not an object, original_names stays
  // empty and files can still be found by id.
  if (const ExportEntry* names = zip.entry_by_raw_name(kNameMap)) {
    try {
      if (auto map = parse_outside_json(zip.read_text(*names)); map && map->is_object())
        for (const auto& [key, value] : map->items())
          if (value.is_string() && !value.get<std::string>().empty())
            index.original_names[key] = value.get<std::string>();
    } catch (const ExportError&) {
    }
  }
  return index;
}

std::map<std::string, std::vector<std::pair<std::string, std::string>>> collect_file_refs(const RawJson& conv) {
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> refs;
  for_each_node(conv, [&](const RawJson& node) {
    const RawJson& message = member(node, "message");
    const RawJson& list = member(member(message, "metadata"), "content_references");
    if (!list.is_array()) return;
    for (const RawJson& ref : list) {
      const std::string file_id = trim(text_of(ref, "id"));
      const std::string name = trim(text_of(ref, "name"));
      // An incomplete reference is dropped here, so callers can rely on both the id and the name
      // being non-empty. The references of one message keep their order.
      if (text_of(ref, "type") == "file" && !file_id.empty() && !name.empty())
        refs[text_of(message, "id")].emplace_back(file_id, name);
    }
  });
  return refs;
}

// Joins file references, attachments and asset pointers into one set. The ids must be normalized
// like the keys of the asset index, or estimate_sizes would count a used file as unplaced.
std::set<std::string> referenced_file_ids(const RawJson& conv) {
  std::set<std::string> ids;
  for (const auto& [msg, list] : collect_file_refs(conv))
    for (const auto& [id, name] : list) ids.insert(normalize_asset_id(id));
  for_each_node(conv, [&](const RawJson& node) {
    const RawJson& message = member(node, "message");
    const RawJson& attachments = member(member(message, "metadata"), "attachments");
    if (attachments.is_array())
      for (const RawJson& a : attachments)
        if (const std::string id = text_of(a, "id"); !id.empty()) ids.insert(normalize_asset_id(id));
    const RawJson& parts = member(member(message, "content"), "parts");
    if (parts.is_array())
      for (const RawJson& part : parts)
        if (const std::string p = text_of(part, "asset_pointer"); !p.empty()) ids.insert(normalize_asset_id(p));
  });
  return ids;
}

// Writes the files a conversation refers to and adds a mark for each reference to the text of its
// message. Messages are changed in place and matched by msg_id; one without an id or without
// references stays as it was.
FileAttachResult attach_generated_files(std::vector<Message>& messages, const RawJson& conv, ExportZip& zip,
                                        const AssetIndex& index, const fs::path& save_root) {
  FileAttachResult result;
  const auto refs = collect_file_refs(conv);
  if (refs.empty() || messages.empty()) return result;
  const fs::path folder = save_root / fs::u8path(files_folder_name());
  std::map<std::string, std::string> handled;  // name in the export -> name of the file written
  for (Message& m : messages) {
    if (!m.msg_id) continue;
    auto it = refs.find(*m.msg_id);
    if (it == refs.end()) continue;
    std::vector<std::string> marks;
    for (const auto& [file_id, name] : it->second) {
      ++result.marked;
      auto [entry, original] = resolve_asset(index, file_id);
      // A name is written once per call, and later mentions repeat the name settled the first
      // time. A reference that resolves to no entry still gets a mark, with the name from the
      // export.
      if (!entry || handled.count(name)) {
        marks.push_back("[ファイル: " + (handled.count(name) ? handled[name] : name) + "]");
        continue;
      }
      // Set before the write, so the mark has a name even when nothing could be written. The name
      // on disk replaces it below.
      handled[name] = name;
      fs::path path;
      const MemberWrite w = write_member_file(zip, *entry, folder, name, &path);
      if (w == MemberWrite::too_large) result.too_large.push_back(name);
      // A file that was already there counts as written too, so the count can exceed the number of
      // new files.
      if (w == MemberWrite::written || w == MemberWrite::existed) {
        // Numbered beside another conversation's file of the same name, or made safe to open.
        handled[name] = path_to_utf8(path.filename());
        ++result.written;
        result.folder = folder;
      }
      marks.push_back("[ファイル: " + handled[name] + "]");
    }
    // The final trim removes the gap when there was no text: an empty message with one mark
    // becomes just the mark, while "Hi" is followed by a blank line and then the mark.
    std::string text = m.text + "\n\n";
    for (const std::string& mark : marks) text += mark + "\n";
    m.text = trim(text);
  }
  return result;
}

UnplacedResult write_unplaced(ExportZip& zip, const fs::path& save_root) {
  const AssetIndex index = build_asset_index(zip);
  // Filled from all conversations before the search starts, because a file used by just one of
  // them is already placed.
  std::set<std::string> referenced;
  for_each_conversation(zip, conversation_members(zip), [&](const RawJson& conv, const std::string&) {
    referenced.merge(referenced_file_ids(conv));
    return true;
  });
  return write_unplaced_into(zip, find_unplaced_files(zip, index, referenced), save_root);
}

SizeMeasure estimate_sizes(ExportZip& zip) {
  SizeMeasure measure;
  const AssetIndex index = build_asset_index(zip);
  std::set<std::string> referenced_all;
  for_each_conversation(zip, conversation_members(zip), [&](const RawJson& conv, const std::string&) {
    const std::string id = conversation_id(conv);
    if (id.empty()) return true;
    ConversationSizes sizes;
    // Text of every node counts, hidden and branched ones included, unlike the message count in
    // list_conversations.
    for_each_node(conv, [&](const RawJson& node) {
      const RawJson& parts = member(member(member(node, "message"), "content"), "parts");
      if (parts.is_array())
        for (const RawJson& part : parts)
          if (part.is_string()) sizes.add_text(part.get_ref<const std::string&>());
    });
    // Splits the referenced files in two: ids found in file references add to copy, the others are
    // listed as pictures. With a and b referenced and only a in this set, a's size goes to copy
    // and b's to pictures.
    std::set<std::string> files;
    for (const auto& [msg, list] : collect_file_refs(conv))
      for (const auto& [fid, name] : list) files.insert(normalize_asset_id(fid));
    for (const std::string& ref : referenced_file_ids(conv)) {
      auto [entry, original] = resolve_asset(index, ref);
      if (!entry) continue;
      if (files.count(ref))
        sizes.copy += entry->size;
      else
        sizes.pictures.push_back(entry->size);
    }
    referenced_all.merge(referenced_file_ids(conv));
    measure.conversations.emplace_back(id, sizes);
    return true;
  });
  // Has to follow the walk: the remainder is known only once each conversation has added its ids.
  for (const auto& [key, entry] : index.by_id)
    if (!referenced_all.count(key)) measure.unplaced += entry.size;
  return measure;
}

}  // namespace chatgpt_export

namespace claude_export {

namespace {

// Appears as a parent but is not a message itself. The chain stops at it, and several messages
// directly under it do not count as a branch.
constexpr const char* kRootSentinel = "00000000-0000-4000-8000-000000000000";

std::optional<double> iso_time(const std::string& text) {
  const auto parsed = parse_iso_datetime(trim(text));
  if (!parsed) return std::nullopt;
  return parsed->epoch_seconds();
}

// Lets a message without text count when it has a typed content part or a named file: {"files":
// [{"file_name": "a.pdf"}]} is enough, blank text is not.
bool has_body(const RawJson& msg) {
  if (!trim(text_of(msg, "text")).empty()) return true;
  const RawJson& content = member(msg, "content");
  if (content.is_array())
    for (const RawJson& part : content)
      if (!text_of(part, "type").empty()) return true;
  for (const char* list_key : {"attachments", "files", "sync_sources"}) {
    const RawJson& list = member(msg, list_key);
    if (!list.is_array()) continue;
    for (const RawJson& a : list)
      for (const char* name_key : {"file_name", "name", "title"})
        if (!trim(text_of(a, name_key)).empty()) return true;
  }
  return false;
}

std::vector<const ExportEntry*> members_of(const ExportZip& zip) { return zip.find("conversations.json"); }

}  // namespace

std::string find_leaf_uuid(const RawJson& chat_messages) {
  std::string best;
  std::pair<double, std::size_t> best_key{-1, 0};
  if (!chat_messages.is_array()) return best;
  for (std::size_t i = 0; i < chat_messages.size(); ++i) {
    const RawJson& m = chat_messages[i];
    const std::string uuid = trim(text_of(m, "uuid"));
    if (uuid.empty()) continue;
    auto time = iso_time(text_of(m, "created_at"));
    if (!time) time = iso_time(text_of(m, "updated_at"));
    // The position breaks ties and an undated message gets time 0. For times 100, 200, 200 and
    // none the keys are (100,0), (200,1), (200,2) and (0,3), so the third message is the leaf.
    const std::pair<double, std::size_t> key{time.value_or(0), i};
    if (best.empty() || key >= best_key) {
      best = uuid;
      best_key = key;
    }
  }
  return best;
}

std::vector<RawJson> leaf_chain(const RawJson& chat_messages, const std::string& leaf) {
  // Points into chat_messages, while the returned chain holds copies. emplace keeps the first of
  // two messages with the same uuid.
  std::map<std::string, const RawJson*> by_uuid;
  if (chat_messages.is_array())
    for (const RawJson& m : chat_messages)
      if (const std::string uuid = trim(text_of(m, "uuid")); !uuid.empty()) by_uuid.emplace(uuid, &m);
  std::vector<RawJson> chain;
  std::set<std::string> seen;
  std::string current = leaf;
  // The walk ends at the root marker, at a parent that is not in the list, or at a uuid already
  // visited, so parents that form a loop cannot keep it running.
  while (!current.empty() && current != kRootSentinel && by_uuid.count(current) && seen.insert(current).second) {
    const RawJson& m = *by_uuid[current];
    chain.push_back(m);
    current = trim(text_of(m, "parent_message_uuid"));
  }
  // The walk goes from leaf to root, so C, B, A is turned into A, B, C.
  std::reverse(chain.begin(), chain.end());
  return chain;
}

std::vector<ConversationSummary> list_conversations(ExportZip& zip) {
  std::vector<ConversationSummary> rows;
  for_each_conversation(zip, members_of(zip), [&](const RawJson& conv, const std::string& base) {
    const RawJson& messages = member(conv, "chat_messages");
    const std::string uuid = trim(text_of(conv, "uuid"));
    if (!messages.is_array() || messages.empty() || uuid.empty()) return true;
    ConversationSummary row;
    row.conv_id = uuid;
    row.title = trim(text_of(conv, "name"));
    row.create_time = iso_time(text_of(conv, "created_at"));
    row.update_time = iso_time(text_of(conv, "updated_at"));
    if (!row.update_time) row.update_time = row.create_time;
    row.source_member = base;
    // Messages are counted along the leaf's branch only, while the branch test below looks at all
    // of them.
    for (const RawJson& m : leaf_chain(messages, find_leaf_uuid(messages))) {
      const std::string sender = ascii_lower(text_of(m, "sender"));
      if ((sender == "human" || sender == "assistant") && has_body(m)) ++row.message_count;
    }
    std::map<std::string, int> children;
    for (const RawJson& m : messages) {
      const std::string parent = trim(text_of(m, "parent_message_uuid"));
      if (!parent.empty() && parent != kRootSentinel && ++children[parent] > 1) row.has_branches = true;
    }
    rows.push_back(std::move(row));
    return true;
  });
  sort_newest_first(rows);
  return rows;
}

std::optional<RawJson> load_conversation(ExportZip& zip, const std::string& id) {
  return find_conversation(
      zip, members_of(zip), id, [](const RawJson& conv) { return trim(text_of(conv, "uuid")); },
      [](const RawJson& conv) -> std::optional<RawJson> {
        const RawJson& messages = member(conv, "chat_messages");
        if (!messages.is_array()) return std::nullopt;
        // Looking up "uuid" without a fallback is valid here because this conversation was matched
        // by its non-empty uuid. The leaf is the same one list_conversations counts along.
        return RawJson{{"uuid", conv["uuid"]},
                       {"name", member(conv, "name")},
                       {"chat_messages", messages},
                       {"current_leaf_message_uuid", find_leaf_uuid(messages)}};
      });
}

SizeMeasure estimate_sizes(ExportZip& zip) {
  SizeMeasure measure;
  for_each_conversation(zip, members_of(zip), [&](const RawJson& conv, const std::string&) {
    const std::string uuid = trim(text_of(conv, "uuid"));
    if (uuid.empty()) return true;
    ConversationSizes sizes;
    const RawJson& messages = member(conv, "chat_messages");
    if (messages.is_array())
      for (const RawJson& m : messages) {
        std::string text = trim(text_of(m, "text"));
        // The content parts stand in only when the text field is blank, so text present in both is
        // not counted twice. Parts "a" and "b" become "a b".
        if (text.empty() && member(m, "content").is_array()) {
          std::vector<std::string> parts;
          for (const RawJson& part : member(m, "content"))
            if (const std::string p = text_of(part, "text"); !p.empty()) parts.push_back(p);
          for (std::size_t i = 0; i < parts.size(); ++i) text += (i ? " " : "") + parts[i];
        }
        sizes.add_text(text);
      }
    measure.conversations.emplace_back(uuid, sizes);
    return true;
  });
  return measure;
}

}  // namespace claude_export

}  // namespace quillet
