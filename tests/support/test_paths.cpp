/*
 * Turns path macros that the build defines for this source into filesystem paths.
 */
#include "support/test_paths.h"

namespace quillet::testing {

std::filesystem::path source_dir() { return QUILLET_SOURCE_DIR; }
std::filesystem::path fixtures_dir() { return QUILLET_FIXTURES_DIR; }
std::filesystem::path binary_dir() { return QUILLET_BINARY_DIR; }

}  // namespace quillet::testing
