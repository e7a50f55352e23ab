#pragma once
// Where the tests find the checkout and the build. Kept out of the compile flags of every test
// file (only test_paths.cpp sees them), so test objects stay cacheable across checkouts.
#include <filesystem>

namespace quillet::testing {

std::filesystem::path source_dir();
std::filesystem::path fixtures_dir();
std::filesystem::path binary_dir();

}  // namespace quillet::testing
