#pragma once
// One JSON type for the whole program: key order is kept, as the files the program writes
// and the receiver's answers are read by people and compared by tests.
#include <nlohmann/json.hpp>

namespace quillet {
using Json = nlohmann::ordered_json;
/// @brief Parsed outside input (exports, page bodies): the unordered JSON type, whose objects stay
/// fast however many keys a hostile document holds.
using RawJson = nlohmann::json;
}  // namespace quillet
