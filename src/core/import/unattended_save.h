#pragma once
// One imported conversation saved without dialogs through the second half of the normal save chain
// (title cleaning, tags, base name, output folders, renderers, exclusive writes), then recorded in
// the import ledger.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/import/import_ledger.h"
#include "core/model/message.h"
#include "core/save/save_orchestration.h"

namespace quillet {

struct ImportSaveResult {
  bool saved = false;
  bool skipped_existing = false;
  std::string base;
  std::vector<std::filesystem::path> paths;
  bool pdf_unavailable = false;
  bool recorded = false;      // the ledger (in memory) holds what was written: the caller stores it
  std::string failed_format;  // the format that could not be written, when `error` is set
  std::string error;          // not empty when a chosen format could not be written
};

/// @brief For every chosen format (sorted), its folder joined with the base name and extension.
std::vector<std::filesystem::path> planned_output_paths(const std::string& base, const SaveDestination& save,
                                                        const std::optional<std::string>& project,
                                                        const Json& settings);

/// @brief Saves one conversation. Skips it (without writing) when the ledger says it is saved, unless
/// `force`, and always while another save of the same conversation runs in this process. The files
/// written are recorded in `ledger`, also when a later format failed (that failure is reported), so a
/// second run does not write them again.
ImportSaveResult save_imported_conversation(const SaveDestination& save, std::vector<Message> messages,
                                            const std::string& raw_title, const std::string& source_url,
                                            const std::string& conv_id, std::optional<double> timestamp,
                                            ImportLedger* ledger, bool force);

}  // namespace quillet
