/*
 * Writes one conversation in every chosen format and reports what became of each. The plan is
 * built first from the save destination and the settings; writing then settles the names, applies
 * the image policy, renders the formats in parallel and records the save. Names and messages must
 * be final before the threads start, because all of them read the same document without a lock. A
 * failing format is kept as an outcome with its reason and does not stop the others.
 */
#include "core/save/conversation_writer.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <numeric>
#include <system_error>
#include <thread>
#include <utility>

#include "common/error_text.h"
#include "common/text.h"
#include "common/time_text.h"
#include "core/log/crash_report.h"
#include "core/log/logger.h"
#include "core/settings/settings_store.h"
#include "platform/thread_name.h"

namespace quillet {

namespace fs = std::filesystem;

namespace {

struct Naming {
  std::string basename;
  std::string document_title;
  std::optional<std::string> project;
};

Naming name_document(const Document& document, const OutputPlan& plan) {
  // A fixed basename is used as it stands: no title cleaning, no tags in the name, and the project
  // taken straight from the document.
  if (plan.title.fixed_basename) return {*plan.title.fixed_basename, document.title, document.project};
  const bool confirmed = plan.title.confirmed_by_user;
  // The title from the plan serves the confirmation and tag steps; the project and basename are
  // still resolved from the document's own title.
  const std::string& shown = plan.title.document_title ? *plan.title.document_title : document.title;
  const ConfirmCleanTitle confirm = compute_confirm_clean_title(shown, document.tags, confirmed, plan.settings);
  const ProjectAndBasename named =
      resolve_project_and_basename(document.project, document.title, confirmed, plan.settings);
  const NamingResult naming =
      apply_tags_to_basename(named.basename, shown, plan.title.file_tags, confirmed, document.tags, confirm);
  return {naming.basename, naming.document_title, named.project};
}

// A failing policy does not stop the save: the formats are written with the messages as the policy
// left them.
void apply_image_policy(const OutputPlan& plan, std::vector<Message>& messages) {
  if (!plan.apply_image_embed_policy) return;
  try {
    plan.apply_image_embed_policy(messages, plan.settings);
  } catch (...) {
    log_swallowed_exception("image embedding policy failed");
  }
}

// Ends in one of three ways: a path, an error text, or `unavailable` when the writer returned no
// path without throwing. The callers tell them apart by these fields, so no two may be set
// together.
FormatOutcome write_one_format(const OutputPlan& plan, const OutputTools& output, const std::string& fmt,
                               const Naming& naming, const Document& document, const std::string& display_time) {
  FormatOutcome outcome{fmt, {}, std::nullopt, {}, false};
  try {
    // Stored before the write, so that the error log can name the folder; it is still empty if
    // finding the folder was what failed.
    outcome.folder = output_dir_for(fmt, plan.save_root, document.kind.temporary, naming.project, document.kind.group,
                                    document.kind.code, plan.settings);
    outcome.path = write_output_format(output, plan.settings, fmt, outcome.folder, naming.basename,
                                       naming.document_title, document.source_url, display_time, document.messages,
                                       document.tags, document.kind.temporary);
    outcome.unavailable = !outcome.path;
  } catch (const OutputError& e) {
    outcome.error = e.reason().empty() ? std::string("unknown error") : e.reason();
  } catch (...) {
    outcome.error = current_exception_message();
  }
  if (!outcome.error.empty())
    log_error(
        "Save output failed",
        {{"format", fmt}, {"folder", path_to_utf8(outcome.folder)}, {"reason", utf8_truncate(outcome.error, 600)}},
        false);
  return outcome;
}

// The PDF takes many times longer than the text formats, so it starts first: with fewer threads than
// formats it has a core of its own from the start and the short formats share the rest.
int start_rank(const std::string& fmt) { return fmt == "pdf" ? 0 : fmt == "html" ? 1 : 2; }

// `hardware_concurrency` may return 0, hence the lower bound of 1. Three formats use 3 threads on
// 8 cores and 2 on 2 cores; no formats still gives 1, the caller's own.
std::size_t writer_threads(std::size_t formats) {
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  return std::min(cores, std::max<std::size_t>(formats, 1));
}

// Writes every chosen format, several at once where the machine has cores; the outcomes in the order
// of `formats`. Every renderer gets the same read-only document, settings snapshot and names. The PDF
// warning is only noted here: the caller's thread shows it once every format has ended, as a window
// needs (a live save without PDF support writes on the main thread for that reason).
std::vector<FormatOutcome> write_formats(const OutputPlan& plan, const std::vector<std::string>& formats,
                                         const Naming& naming, const Document& document,
                                         const std::string& display_time) {
  std::atomic<bool> pdf_missing{false};
  // A copy of the tools, so the plan's own warning stays intact for the call after the join. The
  // replacement may run on several threads, which is why it only sets an atomic flag.
  OutputTools output = plan.output;
  output.show_pdf_dependency_warning = [&pdf_missing] { pdf_missing = true; };

  // Sorts indices instead of the formats, so outcomes can go back to their chosen places. For txt,
  // html, pdf the order becomes 2, 1, 0; formats of equal rank keep their order.
  std::vector<std::size_t> order(formats.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return start_rank(formats[a]) < start_rank(formats[b]); });
  // Sized up front: each thread assigns only the elements it took, so the vector never reallocates
  // and needs no lock.
  std::vector<FormatOutcome> outcomes(formats.size());
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    // The atomic increment hands each position to one thread only. Every thread ends by drawing a
    // number past the end, so the counter finishes above the number of formats.
    for (std::size_t taken = next++; taken < order.size(); taken = next++) {
      const std::string& fmt = formats[order[taken]];
      try {
        outcomes[order[taken]] = write_one_format(plan, output, fmt, naming, document, display_time);
      } catch (...) {  // only logging can throw here (out of memory)
        outcomes[order[taken]] = FormatOutcome{fmt, {}, std::nullopt, current_exception_message(), false};
      }
    }
  };
  {
    // The block's end joins the helpers, even if `work` throws. The outcomes, the flag and the
    // locals captured by reference must not be read or destroyed before that.
    std::vector<std::jthread> helpers;
    // Counts from 1 because the calling thread is one of the writers.
    for (std::size_t t = 1; t < writer_threads(formats.size()); ++t) {
      try {
        helpers.emplace_back([&work] {
          platform::set_current_thread_name("quillet-format");
          run_thread_guarded("quillet-format", work);
        });
      } catch (const std::system_error&) {
        break;  // no thread to be had: the threads there are write the rest
      }
    }
    // The caller takes formats too, so everything is written even if no helper could be started.
    work();
  }  // the helpers are joined here

  if (pdf_missing) {
    try {
      if (plan.output.show_pdf_dependency_warning) plan.output.show_pdf_dependency_warning();
    } catch (...) {
      log_swallowed_exception("PDF dependency warning failed");
    }
  }
  return outcomes;
}

// Records nothing when no file was written, the chat is temporary, the conversation id is blank or
// the plan has no recorder. A failed record leaves the files in place and `recorded` unset.
void record_written(const OutputPlan& plan, const Document& document, WriteResult& result) {
  const std::vector<fs::path> written = result.written();
  if (written.empty() || document.kind.temporary || trim(document.conversation_id).empty() || !plan.record_saved)
    return;
  try {
    plan.record_saved(SavedConversationRecord{
        plan.save_root, plan.output.edition_name, document.conversation_id, result.basename, written,
        document.completeness.captured_turns.value_or(0), document.completeness.page_turns});
    result.recorded = true;
  } catch (...) {
    log_swallowed_exception("import ledger record failed");
  }
}

}  // namespace

std::vector<fs::path> WriteResult::written() const {
  std::vector<fs::path> paths;
  for (const FormatOutcome& format : formats)
    if (format.path) paths.push_back(*format.path);
  return paths;
}

// Gives the first failure in the order of the chosen formats, not in order of time. The pointer
// leads into this result and ends with it. An unavailable format is no failure.
const FormatOutcome* WriteResult::failure() const {
  for (const FormatOutcome& format : formats)
    if (!format.error.empty()) return &format;
  return nullptr;
}

bool WriteResult::pdf_unavailable() const {
  for (const FormatOutcome& format : formats)
    if (format.unavailable) return true;
  return false;
}

// Takes the document by value, since the image policy may change its messages.
WriteResult write_conversation(Document document, const OutputPlan& plan) {
  WriteResult result;
  result.save_root = plan.save_root;
  Naming naming;
  try {
    naming = name_document(document, plan);
  } catch (...) {
    const std::string reason = current_exception_message();
    log_error("Save naming failed", {{"reason", utf8_truncate(reason, 600)}}, false);
    // A naming failure becomes a single outcome with an empty format name, so callers find it
    // through `failure()` like any other error.
    result.formats.push_back(FormatOutcome{"", plan.save_root, std::nullopt, reason, false});
    return result;
  }
  result.basename = naming.basename;
  result.document_title = naming.document_title;
  result.project = naming.project;

  apply_image_policy(plan, document.messages);
  // Fixed once before the threads start, so all formats carry the same time.
  const std::string display_time = document.display_time.empty() ? local_display_time() : document.display_time;
  result.formats = write_formats(plan, current_output_set(plan.settings), naming, document, display_time);
  for (const fs::path& path : result.written()) print_saved_line(path);
  record_written(plan, document, result);
  return result;
}

// Anything unreadable, or JSON that is not an object, becomes an empty object, so the save goes on
// without stored settings.
Json settings_for_save(const SaveDestination& save) {
  try {
    Json settings = save.load_settings ? save.load_settings() : load_settings();
    return settings.is_object() ? settings : Json::object();
  } catch (...) {
    log_swallowed_exception("settings not readable for save");
    return Json::object();
  }
}

// `save.edition` must be set, as it is dereferenced unchecked. The save folder is asked for once
// here, so a later change of folder does not affect this plan.
OutputPlan output_plan_for(const SaveDestination& save, Json settings) {
  const EditionProfile& edition = *save.edition;
  OutputPlan plan;
  plan.save_root = save.current_save_dir ? save.current_save_dir() : save.default_save_directory;
  plan.settings = settings.is_object() ? std::move(settings) : Json::object();
  plan.output.renderers = edition.renderers;
  plan.output.have_pdf = edition.have_pdf();
  plan.output.show_pdf_dependency_warning = edition.dialogs.show_pdf_dependency_warning;
  plan.output.ensure_dir = save.ensure_dir;
  plan.output.edition_name = edition.edition_name;
  plan.apply_image_embed_policy = save.apply_image_embed_policy;
  // Reads the plan's settings because the parameter may have been moved from above.
  plan.title.file_tags = read_tag_settings(plan.settings);
  plan.record_saved = save.record_saved_conversation;
  return plan;
}

// A selection that cannot be read is treated as none, and the body tags are then resolved with the
// settings alone.
std::optional<std::string> document_tags_for(const EditionProfile& edition, const Json& settings) {
  std::optional<std::string> last_selected;
  if (edition.dialogs.get_last_selected_tags_formatted) {
    try {
      last_selected = edition.dialogs.get_last_selected_tags_formatted();
    } catch (...) {
      log_swallowed_exception("last selected tags not readable");
    }
  }
  return resolve_body_tags(last_selected, settings);
}

}  // namespace quillet
