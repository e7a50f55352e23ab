/*
 * Picks the records worth recovering from a journal that may be cut short or hold several versions
 * of the same conversation. One pass sorts the lines into meta records, batch groups and loose
 * messages; choose_batch then settles on one group, whose lines are read a second time by their
 * offsets. Loose messages are used only when no batch record was found at all.
 */
#include "core/save/crash_buffer/buffer_restore.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>

#include "common/json_reader.h"
#include "common/text.h"

namespace quillet::crash_buffer_restore {

namespace {

// Where a record's line lies in the journal. Groups keep only this, so that a long journal
// with thousands of batches does not have to fit in memory as parsed records.
struct LineSpan {
  std::streamoff offset = 0;
  std::size_t length = 0;
};

// The records that share one batch_id. Indexes may arrive in any order or more than once; the
// ordered map gives them back in sequence.
struct BatchGroup {
  std::map<std::uint64_t, LineSpan> by_index;  // a later record of an index replaces the earlier
  std::uint64_t size = 0;                      // the largest batch_size seen
  std::size_t last_seen = 0;                   // line number of the latest record

  bool complete() const {
    // Distinct indexes, as many as the size, the largest size - 1: exactly 0 .. size - 1.
    return size > 0 && by_index.size() == size && by_index.rbegin()->first == size - 1;
  }
};

// Absent for a missing key, a fraction, a string or a negative number, so that the record is then
// not counted as part of a batch.
std::optional<std::uint64_t> whole_number_at_least_zero(const Json& record, const char* key) {
  const auto it = record.find(key);
  if (it == record.end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  const auto value = it->get<std::int64_t>();
  if (value < 0) return std::nullopt;
  return static_cast<std::uint64_t>(value);
}

std::string nonempty_string_at(const Json& record, const char* key) {
  const auto it = record.find(key);
  return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Completeness outranks size: a complete batch of 3 wins over 10 records of a batch of 12. The
// result does not depend on the map's unspecified order, because last_seen differs between groups.
// Null only when there are no groups.
const BatchGroup* choose_batch(const std::unordered_map<std::string, BatchGroup>& groups) {
  const BatchGroup* best_complete = nullptr;
  const BatchGroup* best_partial = nullptr;
  for (const auto& [id, group] : groups) {
    if (group.complete()) {
      if (!best_complete || group.size > best_complete->size ||
          (group.size == best_complete->size && group.last_seen > best_complete->last_seen))
        best_complete = &group;
    } else if (!best_partial || group.by_index.size() > best_partial->by_index.size() ||
               (group.by_index.size() == best_partial->by_index.size() && group.last_seen > best_partial->last_seen)) {
      best_partial = &group;
    }
  }
  return best_complete ? best_complete : best_partial;
}

}  // namespace

Selection select_records(std::istream& in) {
  Selection result;
  std::vector<Json> metas;
  std::unordered_map<std::string, BatchGroup> groups;
  std::vector<std::string> id_order;
  std::unordered_map<std::string, Json> latest_by_id;

  std::string line;
  std::size_t line_number = 0;
  std::streamoff next_offset = in.tellg();
  while (std::getline(in, line)) {
    ++line_number;
    const LineSpan span{next_offset, line.size()};
    // getline drops the newline, so 1 is added back: a 20 byte line at offset 0 puts the next at
    // 21. This holds only where a newline is one byte in the stream, so a file has to be opened in
    // binary mode.
    next_offset += static_cast<std::streamoff>(line.size()) + 1;
    if (trim(line).empty()) continue;
    Json record = read_json_bounded(line).value;
    if (!record.is_object()) {  // not JSON (a cut line, ill-formed UTF-8) or not an object
      ++result.skipped_lines;
      continue;
    }
    if (const auto meta = record.find("_meta"); meta != record.end() && meta->is_boolean() && meta->get<bool>()) {
      metas.push_back(std::move(record));
      continue;
    }
    const std::string batch_id = nonempty_string_at(record, "batch_id");
    const auto index = whole_number_at_least_zero(record, "batch_index");
    const auto size = whole_number_at_least_zero(record, "batch_size");
    if (!batch_id.empty() && index && size) {
      BatchGroup& group = groups[batch_id];
      group.size = std::max(group.size, *size);
      group.last_seen = line_number;
      group.by_index.insert_or_assign(*index, span);
      continue;
    }
    const std::string msg_id = nonempty_string_at(record, "msg_id");
    if (msg_id.empty()) {
      ++result.skipped_lines;
      continue;
    }
    // An id keeps the place of its first appearance while its content is replaced: a, b, a again
    // yields the newer a, then b.
    if (!latest_by_id.contains(msg_id)) id_order.push_back(msg_id);
    latest_by_id.insert_or_assign(msg_id, std::move(record));
  }

  result.records = std::move(metas);
  if (!groups.empty()) {
    if (const BatchGroup* chosen = choose_batch(groups)) {
      // Reading to the end set the fail state, and seekg does nothing while it is set.
      in.clear();
      for (const auto& [index, span] : chosen->by_index) {
        line.assign(span.length, '\0');
        in.seekg(span.offset);
        // A line that can no longer be read in full ends the batch here; the records before it are
        // kept.
        if (!in.read(line.data(), static_cast<std::streamsize>(span.length))) break;
        result.records.push_back(read_json_bounded(line).value);
      }
    }
  } else {
    for (const auto& id : id_order) result.records.push_back(std::move(latest_by_id[id]));
  }
  return result;
}

}  // namespace quillet::crash_buffer_restore
