#pragma once
// One widget action turned into files: acquire the snapshot, settle title, tags and base name,
// render every chosen format, record the save in the import ledger.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "core/save/save_mode.h"
#include "core/save/save_services.h"
#include "core/save/snapshot_source.h"
#include "core/save/titles.h"

namespace quillet {

/// @brief The first group of the first match of `conv_id_regex` in `url`; absent for an empty URL,
/// no match or an unusable pattern.
std::optional<std::string> extract_conv_id_from_url(const std::string& url, const std::string& conv_id_regex);

/// @brief The title step's answer.
struct TitleStepResult {
  std::string title;
  bool title_confirm_used_full = false;
  std::string document_title;  // the title the documents show (the confirmed name without date and time)
  TagSettings pending;
};

/// @brief Absent when the user cancelled the confirmation dialog.
std::optional<TitleStepResult> resolve_title_with_confirm(const BridgeSaveSession& session, const SaveDestination& save,
                                                          const std::string& raw_title, const std::string& title,
                                                          bool force_no_confirm = false);

/// @brief The no-messages information box.
void show_no_messages_notice(const SaveDestination& save);

/// @brief Saved when the save went through the render step and every chosen file was written.
SaveOutcome save_once(const SnapshotSource& bridge, const SaveDestination& save, SaveMode forced_mode,
                      const std::optional<Json>& pushed_snapshot = std::nullopt,
                      CrashBufferFactory crash_buffer_factory = {});

/// @brief The files the last successful save of this run wrote, in writing order (empty before the
/// first); the save-complete notice shows where they went.
std::vector<std::filesystem::path> last_saved_files();

/// @brief The nearest folder holding every file of `files` (the save root when formats went to
/// sub-folders of their own); empty for no files.
std::filesystem::path common_folder_of(const std::vector<std::filesystem::path>& files);

/// @brief The `save_once` of the run: the snapshot source and the save destination made from `services`, which it keeps
/// alive.
SaveOnceOperation make_save_once_for_run(const SaveServices& services);

/// @brief The `save_once` operation of the widget dispatcher bound to these services.
SaveOnceOperation make_save_once(SnapshotSource bridge, SaveDestination save);

}  // namespace quillet
