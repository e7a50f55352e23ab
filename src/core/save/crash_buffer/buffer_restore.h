#pragma once
// Choosing what to recover from the lines of a crash-buffer file.
#include <cstddef>
#include <istream>
#include <vector>

#include "common/json.h"

namespace quillet::crash_buffer_restore {

struct Selection {
  std::vector<Json> records;      // meta records, then the chosen messages
  std::size_t skipped_lines = 0;  // not JSON, not objects, or message records without id
};

/// @brief Reads the journal line by line. With batch records, the meta records are followed by
/// the chosen batch in index order: the largest complete batch (ties: the one written last),
/// else the partial batch with the most records (ties: the one written last); the records
/// outside batches are then ignored. Without batches, the latest record of each message id
/// follows, in the order of the ids' first appearance. Blank lines are ignored.
/// The stream must be seekable (a file or a string stream): the chosen batch is read again.
Selection select_records(std::istream& in);

}  // namespace quillet::crash_buffer_restore
