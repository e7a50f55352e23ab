/*
 * Saves one conversation from an archive with nobody at the screen. save_imported_conversation
 * settles the title, claims the conversation, consults the ledger, then hands a Document and an
 * output plan to write_conversation and translates the outcome into a result. The claim lasts
 * until the function returns, so it covers the ledger check, the writing and the storing of the
 * record. planned_output_paths supplies the expected paths when the writer reports none.
 */
#include "core/import/unattended_save.h"

#include <algorithm>
#include <chrono>

#include "common/text.h"
#include "common/time_text.h"
#include "core/log/logger.h"
#include "core/render/image_fetch.h"
#include "core/save/conversation_writer.h"
#include "core/save/output_dispatch.h"
#include "core/save/titles.h"
#include "core/settings/settings_store.h"

namespace quillet {

namespace fs = std::filesystem;

namespace {

const char* extension_of(const std::string& fmt) {
  if (fmt == "html") return ".html";
  if (fmt == "md") return ".md";
  if (fmt == "txt") return ".txt";
  return ".pdf";
}

fs::path save_root_of(const SaveDestination& save) {
  return save.current_save_dir ? save.current_save_dir() : save.default_save_directory;
}

}  // namespace

std::vector<fs::path> planned_output_paths(const std::string& base, const SaveDestination& save,
                                           const std::optional<std::string>& project, const Json& settings) {
  std::vector<std::string> formats = current_output_set(settings);
  // Puts the paths in a fixed order, html, md, pdf, txt, however the settings list the formats.
  std::sort(formats.begin(), formats.end());
  std::vector<fs::path> out;
  const fs::path root = save_root_of(save);
  for (const std::string& fmt : formats) {
    // A format whose path cannot be worked out is left out, and the others still get theirs.
    try {
      out.push_back(output_dir_for(fmt, root, false, project, false, false, settings) /
                    utf8_to_path(make_filename_safe(base) + extension_of(fmt)));
    } catch (...) {
    }
  }
  return out;
}

ImportSaveResult save_imported_conversation(const SaveDestination& save, std::vector<Message> messages,
                                            const std::string& raw_title, const std::string& source_url,
                                            const std::string& conv_id, std::optional<double> timestamp,
                                            ImportLedger* ledger, bool force) {
  ImportSaveResult result;
  const EditionProfile& edition = *save.edition;
  const std::string default_title = edition.default_title.empty() ? default_chat_title() : edition.default_title;
  const std::string title = sanitize_title(trim(raw_title).empty() ? default_title : raw_title, default_title);
  result.base = title;
  // Returns with only the base name set, before any claim is made.
  if (messages.empty()) return result;

  const fs::path root = save_root_of(save);
  const std::string& vendor_word = edition.edition_name;
  LedgerClaim claim(ledger_root_key(root), ledger_record_key(vendor_word, conv_id));
  // A save that finished between the loading of `ledger` and this claim is in the store by now.
  if (claim.claimed() && !force) refresh_ledger_record(ledger, vendor_word, conv_id);
  // force passes over the ledger but not over the claim: while another save holds it, this one is
  // reported as skipped either way.
  if (!claim.claimed() || (!force && ledger_has(ledger, vendor_word, conv_id))) {
    result.skipped_existing = true;
    return result;
  }

  const Json settings = settings_for_save(save);
  Document document;
  document.messages = std::move(messages);
  document.title = title;
  document.source_url = source_url;
  document.conversation_id = conv_id;
  document.kind = edition.chat_kind_of(source_url);
  document.tags = document_tags_for(edition, settings);
  if (edition.detect_project_from_title) {
    // Detection reads the raw title, not the sanitized one. If it throws, the conversation is
    // saved without a project.
    try {
      document.project = edition.detect_project_from_title(raw_title);
    } catch (...) {
      log_swallowed_exception("project detection failed");
    }
  }
  if (timestamp)
    document.display_time = local_display_time(std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(*timestamp))));

  OutputPlan plan = output_plan_for(save, settings);
  // Reuses the root the claim was made for, so files and ledger key agree even if the current save
  // directory changes meanwhile.
  plan.save_root = root;
  plan.output.show_pdf_dependency_warning = [] {};  // noted in the result; no window opens
  plan.record_saved = [ledger](const SavedConversationRecord& record) {
    ledger_record(ledger, record.edition_name, record.conversation_id, record.basename, local_display_time(),
                  record.paths);
  };
  // The text comes from an archive: whatever addresses it names, nothing is requested for it.
  const ScopedWebFetchesRefused offline;
  const WriteResult written = write_conversation(std::move(document), plan);
  result.base = written.basename;
  result.pdf_unavailable = written.pdf_unavailable();
  result.recorded = written.recorded;
  result.paths = written.written();
  // Written while the claim is held: the next save of this conversation finds the record.
  if (ledger && result.recorded) save_ledger(*ledger);
  // Comes after the ledger is stored, so a record already made is kept when a format fails. The
  // result then carries the error together with the paths that were written.
  if (const FormatOutcome* failed = written.failure()) {
    result.failed_format = failed->format;
    result.error = failed->error;
    return result;
  }
  if (result.paths.empty()) result.paths = planned_output_paths(written.basename, save, written.project, settings);
  result.saved = true;
  return result;
}

}  // namespace quillet
