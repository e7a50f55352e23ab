#pragma once
// The tail every save shares — a live save, an imported conversation, a recovered crash buffer:
// base name and document title, the folder of each chosen format, the files themselves, and the
// record of what was written in the import ledger.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "core/edition_profile/edition_profile.h"
#include "core/model/document.h"
#include "core/save/output_dispatch.h"
#include "core/save/save_services.h"
#include "core/save/titles.h"

namespace quillet {

/// @brief How the document's title was settled, which decides where tags go.
struct TitleSettlement {
  bool confirmed_by_user = false;  // confirmed (perhaps edited) in the title dialog: used as it stands
  TagSettings file_tags;           // tags for the base name and the document title
  /// Given: the base name as it stands (no date, time or tags) and the title as the document title.
  std::optional<std::string> fixed_basename;
  /// Given: the title the document shows where it differs from the name (a confirmed name without its date
  /// and time); else the document's title.
  std::optional<std::string> document_title;
};

/// @brief Where and how one document is written.
struct OutputPlan {
  std::filesystem::path save_root;
  Json settings = Json::object();  // read once for the whole save
  OutputTools output;              // renderers, folder creation, PDF warning
  /// Applied once to the messages before any renderer, with `settings`; skipped when empty.
  std::function<void(std::vector<Message>&, const Json& settings)> apply_image_embed_policy;
  TitleSettlement title;
  /// Records a save that wrote at least one file; empty: nothing is recorded.
  std::function<void(const SavedConversationRecord&)> record_saved;
};

/// @brief What happened to one chosen format.
struct FormatOutcome {
  std::string format;
  std::filesystem::path folder;
  std::optional<std::filesystem::path> path;  // the file written
  std::string error;                          // not empty: it could not be rendered or written
  bool unavailable = false;                   // PDF chosen while PDF support is missing
};

struct WriteResult {
  std::filesystem::path save_root;
  std::string basename;
  std::string document_title;
  std::optional<std::string> project;
  std::vector<FormatOutcome> formats;  // every chosen format, in writing order
  bool recorded = false;               // the save went into the ledger

  /// The files written, in writing order.
  std::vector<std::filesystem::path> written() const;
  /// The first format that failed, or null.
  const FormatOutcome* failure() const;
  bool pdf_unavailable() const;
};

/// @brief Writes `document` as the plan says and records what was written. The chosen formats are
/// written at the same time on threads of their own where the machine has more than one core; the
/// "Saved:" lines, the PDF warning (on the calling thread) and the ledger record follow once every
/// format has ended. Never throws for a format that fails: its outcome carries the reason, no empty
/// or partial file of it is left behind, and the other formats are still written and recorded.
WriteResult write_conversation(Document document, const OutputPlan& plan);

/// @brief The plan of a save through `save`: its save root now, its edition's renderers and PDF
/// warning, its image policy and ledger hook, and `settings`.
OutputPlan output_plan_for(const SaveDestination& save, Json settings);

/// @brief The settings of a save through `save`; an empty object when they cannot be read.
Json settings_for_save(const SaveDestination& save);

/// @brief The tags the documents show: the tags last chosen in the title dialog, else the settings'
/// when BODY_INCLUDE_TAGS is on.
std::optional<std::string> document_tags_for(const EditionProfile& edition, const Json& settings);

}  // namespace quillet
