#include "core/import/unattended_save.h"

#include <algorithm>
#include <chrono>

#include "common/text.h"
#include "common/time_text.h"
#include "core/log/logger.h"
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

fs::path save_root_of(const SaveContext& save) {
  return save.current_save_dir ? save.current_save_dir() : save.default_save_directory;
}

}  // namespace

std::vector<fs::path> planned_output_paths(const std::string& base, const SaveContext& save,
                                           const std::optional<std::string>& project, const Json& settings) {
  std::vector<std::string> formats = current_output_set(settings);
  std::sort(formats.begin(), formats.end());
  std::vector<fs::path> out;
  const fs::path root = save_root_of(save);
  for (const std::string& fmt : formats) {
    try {
      out.push_back(output_dir_for(fmt, root, false, project, false, false, settings) /
                    utf8_to_path(make_filename_safe(base) + extension_of(fmt)));
    } catch (...) {
    }
  }
  return out;
}

ImportSaveResult save_imported_conversation(const SaveContext& save, std::vector<Message> messages,
                                            const std::string& raw_title, const std::string& source_url,
                                            const std::string& conv_id, std::optional<double> timestamp,
                                            ImportLedger* ledger, bool force) {
  ImportSaveResult result;
  const EditionProfile& edition = *save.edition;
  const std::string default_title = edition.default_title.empty() ? default_chat_title() : edition.default_title;
  const std::string title = sanitize_title(trim(raw_title).empty() ? default_title : raw_title, default_title);
  result.base = title;
  if (messages.empty()) return result;

  const fs::path root = save_root_of(save);
  const std::string& vendor_word = edition.edition_name;
  LedgerClaim claim(ledger_root_key(root), ledger_record_key(vendor_word, conv_id));
  if (!claim.claimed() || (!force && ledger_has(ledger, vendor_word, conv_id))) {
    result.skipped_existing = true;
    return result;
  }

  const Json settings = save.load_settings ? save.load_settings() : load_settings();
  const TagSettings pending = read_tag_settings(settings);
  std::optional<std::string> last_selected;
  if (edition.dialogs.get_last_selected_tags_formatted) {
    try {
      last_selected = edition.dialogs.get_last_selected_tags_formatted();
    } catch (...) {
      log_swallowed_exception("last selected tags not readable");
    }
  }
  const std::optional<std::string> body_tags = resolve_body_tags(last_selected, settings);
  std::optional<std::string> project;
  if (edition.detect_project_from_title) {
    try {
      project = edition.detect_project_from_title(raw_title);
    } catch (...) {
      log_swallowed_exception("project detection failed");
    }
  }
  const ConfirmCleanTitle confirm = compute_confirm_clean_title(title, body_tags, false, settings);
  const ProjectAndBasename named = resolve_project_and_basename(project, title, false, settings);
  const NamingResult naming = apply_tags_to_basename(named.basename, title, pending, false, body_tags, confirm);
  result.base = naming.basename;
  const std::vector<fs::path> planned = planned_output_paths(naming.basename, save, named.project, settings);

  const auto when =
      timestamp ? std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
                      std::chrono::duration<double>(*timestamp)))
                : std::chrono::system_clock::now();
  OutputContext output;
  output.renderers = edition.renderers;
  output.have_pdf = edition.have_pdf();
  output.current_save_dir = [root] { return root; };
  output.ensure_dir = save.ensure_dir;
  output.apply_image_embed_policy = save.apply_image_embed_policy;
  output.load_settings = [settings] { return settings; };
  output.edition_name = edition.edition_name;
  output.show_pdf_dependency_warning = [&result] { result.pdf_unavailable = true; };
  const ChatKind chat_kind = edition.chat_kind_of(source_url);
  std::vector<fs::path> written;
  try {
    written =
        render_save_outputs(output, naming.document_title, source_url, local_display_time(when), std::move(messages),
                            body_tags, naming.basename, false, named.project, chat_kind.group, chat_kind.code);
  } catch (const OutputError& e) {
    result.error = e.reason().empty() ? std::string("write_failed") : e.reason();
    result.paths = e.written();
    log_error("Import save output failed", {{"format", e.format()}, {"reason", utf8_truncate(e.reason(), 600)}}, false);
    return result;
  } catch (const std::exception& e) {
    result.error = e.what();
    log_error("Import save rendering failed", {{"error", utf8_truncate(e.what(), 600)}}, false);
    return result;
  }
  result.paths = written.empty() ? planned : written;
  ledger_record(ledger, vendor_word, conv_id, naming.basename, local_display_time(), result.paths);
  result.saved = true;
  return result;
}

}  // namespace quillet
