#pragma once
// One JSON type for the whole program: key order is kept, as the files the program writes
// and the receiver's answers are read by people and compared by tests.
#include <nlohmann/json.hpp>

namespace quillet {
using Json = nlohmann::ordered_json;
}  // namespace quillet
