#pragma once
// Starting a program that outlives its starter and shares none of its standard streams (the
// native-messaging host starts the program this way: its own stdout is the browser's pipe).
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace quillet::platform {

/// @brief Starts `program` with `args`, detached from this process: its own session (Linux) or no
/// console (Windows), standard streams on the null device, this process's environment plus
/// `extra_env` and without the variables named in `removed_env`, working in the program's own folder.
/// Returns true once the program was started; on failure `error` names the cause.
bool start_detached_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                            const std::vector<std::pair<std::string, std::string>>& extra_env, std::string& error,
                            const std::vector<std::string>& removed_env = {});

/// @brief Puts stdin and stdout in binary mode (Windows translates line ends otherwise); nothing
/// to do elsewhere.
void set_binary_stdio();

}  // namespace quillet::platform
