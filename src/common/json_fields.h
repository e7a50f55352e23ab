#pragma once
// Lenient reads of members of outside JSON (a page's message, a status record): a missing member or one
// of another kind reads as null, empty text or false instead of throwing.
#include <string>

#include "common/json.h"

namespace quillet {

/// @brief The member `key` of an object; null when `object` is not an object or has no such member.
const Json& json_member(const Json& object, const char* key);
/// @brief Text of a value: strings as they are, numbers in their JSON form, anything else (null included) empty.
std::string json_text(const Json& value);
std::string json_text(const Json& object, const char* key);
/// @brief `json_text` of the member, trimmed.
std::string json_trimmed(const Json& object, const char* key);
/// @brief Booleans as they are, numbers other than 0 true, anything else false.
bool json_truth(const Json& value);

}  // namespace quillet
