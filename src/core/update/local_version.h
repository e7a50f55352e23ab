#pragma once
// The installed version: VERSION.txt beside the executable.
#include <filesystem>
#include <string>

namespace quillet::update {

/// @brief The trimmed content of VERSION.txt in `folder`; empty when missing or unreadable.
std::string read_version_file(const std::filesystem::path& folder);
/// @brief The installed version (VERSION.txt in the executable's folder); empty when unknown.
std::string local_version();

}  // namespace quillet::update
