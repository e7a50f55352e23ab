// Texts for behaviour this program adds beyond the shared layer (for example the message shown
// when an output file cannot be written). Kept apart so the shared layer and an edition's overlay
// keep their own key counts; editions lay these over their finished table.
#include "core/i18n/translations.h"

namespace quillet {

namespace {

struct AddedRow {
  const char* key;
  const char* en;
  const char* ja;
};

constexpr AddedRow kAddedRows[] = {
    {"save.write_failed.title", "Save failed", "保存できませんでした"},
    {"save.write_failed.body", "The {format} file could not be written to this folder:\n{folder}\n\nReason: {reason}\n\nCheck that the folder exists, is writable and has free space, then save again.",
     "{format} ファイルを次のフォルダーに書き込めませんでした:\n{folder}\n\n理由: {reason}\n\nフォルダーが存在し、書き込みができ、空き容量があることを確認してから、もう一度保存してください。"},
};

}  // namespace

const TranslationTable& added_translations() {
  static const TranslationTable table = [] {
    TranslationTable built;
    for (const auto& row : kAddedRows) {
      built["en"][row.key] = row.en;
      built["ja"][row.key] = row.ja;
    }
    return built;
  }();
  return table;
}

TranslationTable with_added_translations(TranslationTable table) {
  for (const auto& [lang, entries] : added_translations())
    for (const auto& [key, text] : entries) table[lang].emplace(key, text);
  return table;
}

}  // namespace quillet
