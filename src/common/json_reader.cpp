/*
 * Reads outside JSON in two ways. read_json_bounded feeds parser events to BoundedBuilder, which
 * writes values straight into the result through a stack of open containers and ends the parse by
 * returning false once a cap is passed or the syntax fails. parse_outside_json first runs the
 * bracket scan of json_depth_within and then hands the text to the library's parser for the
 * unordered type. Neither gives out a partial document: a failure leaves a null value or no value.
 */
#include "common/json_reader.h"

#include <memory>
#include <unordered_map>
#include <unordered_set>

namespace quillet {

namespace {

using ObjectEntries = std::vector<std::pair<const std::string, Json>>;

// Below this many keys an object finds a repeated key by scanning; above it, through a hash index.
constexpr std::size_t kIndexFrom = 16;

/// Builds the document from parser events, appending object members directly (the order-keeping
/// object's own insert scans every key) and finding repeated keys through a hash index.
class BoundedBuilder {
 public:
  BoundedBuilder(const JsonReadLimits& limits, JsonReadResult& result) : limits_(limits), result_(result) {}

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return put(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return put(Json(v)); }
  bool number_float(Json::number_float_t v, const std::string&) { return put(Json(v)); }
  bool string(std::string& v) { return put(Json(std::move(v))); }
  bool binary(Json::binary_t&) { return fail(JsonReadError::syntax); }

  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(std::string& name) {
    Frame& frame = stack_.back();
    // Counted before the search for a repeat, so a key written three times uses up three of the
    // allowed keys.
    if (++frame.keys > limits_.max_keys_per_object) return fail(JsonReadError::too_many_keys);
    // The ordered object type derives from a vector of pairs. Going through that base allows a
    // plain append, which makes find_key the one guard against duplicate entries.
    auto& entries = static_cast<ObjectEntries&>(frame.value->get_ref<Json::object_t&>());
    if (const std::size_t* at = find_key(frame, entries, name)) {
      if (stack_.size() == 1) note_repeated_top_level(name);
      // A repeated key reuses its entry: the old value is cleared and the next value lands in the
      // same place, so {"a":1,"b":2,"a":3} ends as a=3, b=2.
      pending_ = &entries[*at].second;
      *pending_ = Json();
      return true;
    }
    // The index must take its copy of the name before the next statement moves the name away;
    // entries.size() is the position the new entry is about to get.
    if (frame.index) frame.index->emplace(name, entries.size());
    entries.emplace_back(std::move(name), Json());
    pending_ = &entries.back().second;
    if (!frame.index && entries.size() >= kIndexFrom) build_index(frame, entries);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return fail(JsonReadError::syntax);
  }

 private:
  // One open container. Its value pointer leads into the parent's storage and stays valid because
  // the parent gets no new entry until this container is closed.
  struct Frame {
    Json* value;
    std::size_t keys = 0;
    std::unique_ptr<std::unordered_map<std::string, std::size_t>> index;
  };

  bool count_value() {
    if (++values_ > limits_.max_values) return fail(JsonReadError::too_many_values);
    return true;
  }

  // Where the next value goes: the document itself, the member named by the last key, or the end of an array.
  Json* slot() {
    // With no container open, the value is the document itself.
    if (stack_.empty()) return &result_.value;
    Json* parent = stack_.back().value;
    if (parent->is_array()) {
      parent->get_ref<Json::array_t&>().emplace_back();
      return &parent->get_ref<Json::array_t&>().back();
    }
    return pending_;
  }

  bool put(Json v) {
    if (!count_value()) return false;
    *slot() = std::move(v);
    return true;
  }

  bool open(Json empty) {
    if (!count_value()) return false;
    // The stack holds the containers already open, so with max_depth 200 the 200th level is
    // accepted and the 201st refused.
    if (stack_.size() >= limits_.max_depth) return fail(JsonReadError::too_deep);
    Json* at = slot();
    *at = std::move(empty);
    stack_.push_back(Frame{at, 0, nullptr});
    return true;
  }

  bool close() {
    stack_.pop_back();
    return true;
  }

  // Gives the position of the key among the entries, or null for a new key. The pointer leads into
  // the index or to found_, so it must be used before the next search or insertion.
  const std::size_t* find_key(Frame& frame, const ObjectEntries& entries, const std::string& name) {
    if (frame.index) {
      auto it = frame.index->find(name);
      return it == frame.index->end() ? nullptr : &it->second;
    }
    for (std::size_t i = 0; i < entries.size(); ++i)
      if (entries[i].first == name) {
        found_ = i;
        return &found_;
      }
    return nullptr;
  }

  static void build_index(Frame& frame, const ObjectEntries& entries) {
    frame.index = std::make_unique<std::unordered_map<std::string, std::size_t>>();
    for (std::size_t i = 0; i < entries.size(); ++i) frame.index->emplace(entries[i].first, i);
  }

  void note_repeated_top_level(const std::string& name) {
    // The set lets a name through once: keys read as a, b, b, a, a give the list b, a.
    if (repeated_.insert(name).second) result_.repeated_top_level_keys.push_back(name);
  }

  bool fail(JsonReadError error) {
    // The first error is kept, so a later report cannot replace the cap that stopped the parse.
    if (result_.error == JsonReadError::none) result_.error = error;
    return false;
  }

  const JsonReadLimits& limits_;
  JsonReadResult& result_;
  std::vector<Frame> stack_;
  Json* pending_ = nullptr;
  std::size_t values_ = 0;
  std::size_t found_ = 0;
  std::unordered_set<std::string> repeated_;
};

}  // namespace

JsonReadResult read_json_bounded(std::string_view text, const JsonReadLimits& limits) {
  JsonReadResult result;
  BoundedBuilder builder(limits, result);
  bool parsed = false;
  try {
    parsed = Json::sax_parse(text.begin(), text.end(), &builder);
  } catch (...) {
    parsed = false;  // the parser reports through the builder; this only guards allocation failures
  }
  if (!parsed || result.error != JsonReadError::none) {
    // A parse that ended without a recorded reason, as after an exception, is reported as a syntax
    // error.
    if (result.error == JsonReadError::none) result.error = JsonReadError::syntax;
    result.value = Json();
    result.repeated_top_level_keys.clear();
  }
  return result;
}

// Counts brackets without checking that they match or that the text is JSON. With max_depth 1,
// "[[1]]" is refused at the second bracket, while "[1][2]" passes because the depth falls back to
// 0 in between.
bool json_depth_within(std::string_view text, std::size_t max_depth) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // The character after a backslash is skipped, so an escaped quote does not end the string
      // and expose the brackets after it.
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

std::optional<RawJson> parse_outside_json(std::string_view text, std::size_t max_depth) {
  // The parser recurses per level: refuse deep nesting before it sees the text.
  if (!json_depth_within(text, max_depth)) return std::nullopt;
  // The last argument turns exceptions off; a syntax error then comes back as a discarded value,
  // which the next line tests.
  RawJson parsed = RawJson::parse(text.begin(), text.end(), nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

}  // namespace quillet
