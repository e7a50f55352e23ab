/*
 * Builds the record of labels, parser names and callbacks through which an archive kind is read.
 * ChatGPT and Claude are wired in directly, while the takeout reader comes from a table that
 * register_export_reader fills under a mutex. Registration therefore has to happen before
 * reader_for or supported_kinds can offer that kind. The sorting and text counting helpers stand
 * apart from the table.
 */
#include "core/import/vendor_reader.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "common/text.h"
#include "core/import/attachments.h"
#include "core/import/service_readers.h"

namespace quillet {

void ConversationSizes::add_text(std::string_view t) {
  text += t.size();
  for (std::size_t i = 0; i < t.size();) {
    char32_t cp = 0;
    // Lead bytes below 0xE0 cannot start a character in the ranges counted below, so decoding is
    // skipped for them. "a中" adds 4 to text (one byte and three) and 1 to cjk.
    const std::size_t n = static_cast<unsigned char>(t[i]) < 0xE0 ? 0 : utf8_decode_at(t, i, cp);
    if (n == 0) {  // below U+0800, or no character
      ++i;
      continue;
    }
    if ((cp >= 0x2E80 && cp <= 0x9FFF) || (cp >= 0xAC00 && cp <= 0xD7AF) || (cp >= 0xF900 && cp <= 0xFAFF) ||
        (cp >= 0xFF00 && cp <= 0xFFEF) || (cp >= 0x20000 && cp <= 0x3FFFF))
      ++cjk;
    i += n;
  }
}

namespace {

struct Registered {
  std::string wire_value;
  std::function<VendorReader()> make;
};
// Built on first use, as the table below is, so a registration that runs during static
// initialization finds both ready.
std::mutex& registry_mutex() {
  static std::mutex m;
  return m;
}
std::map<ExportKind, Registered>& registry() {
  static std::map<ExportKind, Registered> r;
  return r;
}

}  // namespace

void sort_newest_first(std::vector<ConversationSummary>& rows) {
  auto key = [](const ConversationSummary& r) { return r.update_time ? *r.update_time : r.create_time.value_or(0); };
  // The comparison has to stay strict: with >= equal rows would each come before the other, which
  // std::stable_sort does not allow.
  std::stable_sort(rows.begin(), rows.end(),
                   [&](const ConversationSummary& a, const ConversationSummary& b) { return key(a) > key(b); });
}

std::optional<VendorReader> reader_for(ExportKind kind) {
  VendorReader r;
  r.kind = kind;
  switch (kind) {
    case ExportKind::chatgpt:
      r.label = "ChatGPT";
      r.parser_global = "QUILLET_CHATGPT_PARSE";
      r.parser_entry = "parseConversationApiResponse";
      r.list_conversations = chatgpt_export::list_conversations;
      r.load_conversation = chatgpt_export::load_conversation;
      r.conversation_url = [](const std::string& id) { return "https://chatgpt.com/c/" + id; };
      r.build_asset_index = chatgpt_export::build_asset_index;
      r.attach_images = attach_images_from_zip;
      r.attach_files = chatgpt_export::attach_generated_files;
      r.write_unplaced = chatgpt_export::write_unplaced;
      r.estimate_sizes = chatgpt_export::estimate_sizes;
      return r;
    // The asset, attachment and unplaced-file callbacks stay empty for this kind. Calling an empty
    // std::function throws, so callers must test them first.
    case ExportKind::claude:
      r.label = "Claude";
      r.parser_global = "QUILLET_CLAUDE_PARSE";
      r.parser_entry = "parseClaudeConversationApiResponse";
      r.list_conversations = claude_export::list_conversations;
      r.load_conversation = claude_export::load_conversation;
      r.conversation_url = [](const std::string& id) { return "https://claude.ai/chat/" + id; };
      r.estimate_sizes = claude_export::estimate_sizes;
      return r;
    case ExportKind::takeout: {
      std::lock_guard lock(registry_mutex());
      auto it = registry().find(kind);
      if (it == registry().end()) return std::nullopt;
      // The factory runs with the registry locked, so it must not register a reader or ask for a
      // registered one itself.
      VendorReader made = it->second.make();
      made.kind = kind;
      return made;
    }
    case ExportKind::unknown:
      break;
  }
  return std::nullopt;
}

std::vector<ExportKind> supported_kinds() {
  std::vector<ExportKind> kinds{ExportKind::chatgpt, ExportKind::claude};
  // No lock may be held here, since reader_for takes it. The record it builds serves only as a
  // test.
  if (reader_for(ExportKind::takeout)) kinds.push_back(ExportKind::takeout);
  return kinds;
}

void register_export_reader(ExportKind kind, const std::string& wire_value, std::function<VendorReader()> make) {
  std::lock_guard lock(registry_mutex());
  // Registering a kind again replaces its entry. For ChatGPT and Claude an entry changes only what
  // registered_kind_value returns, as reader_for does not look them up here.
  registry()[kind] = Registered{wire_value, std::move(make)};
}

std::optional<std::string> registered_kind_value(ExportKind kind) {
  std::lock_guard lock(registry_mutex());
  auto it = registry().find(kind);
  if (it == registry().end()) return std::nullopt;
  return it->second.wire_value;
}

}  // namespace quillet
