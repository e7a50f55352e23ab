#pragma once
// File-system paths as UTF-8 text and back, the same on every OS (a Windows path is UTF-16 inside).
#include <filesystem>
#include <string>
#include <string_view>

namespace quillet {

std::filesystem::path utf8_to_path(std::string_view text);
std::string path_to_utf8(const std::filesystem::path& path);

}  // namespace quillet
