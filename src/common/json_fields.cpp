/*
 * Reads JSON values without throwing on an unexpected kind: each reader tests the kind before it
 * calls get, and the keyed forms go through json_member.
 */
#include "common/json_fields.h"

#include "common/text.h"

namespace quillet {

namespace {
// json_member returns a reference, so its fallback has to outlive the call.
const Json kNull = nullptr;
}  // namespace

const Json& json_member(const Json& object, const char* key) {
  if (!object.is_object()) return kNull;
  auto it = object.find(key);
  return it == object.end() ? kNull : *it;
}

std::string json_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number()) return value.dump();
  return {};
}

std::string json_text(const Json& object, const char* key) { return json_text(json_member(object, key)); }

std::string json_trimmed(const Json& object, const char* key) { return trim(json_text(object, key)); }

bool json_truth(const Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0.0;
  return false;
}

}  // namespace quillet
