/*
 * Describes the build, not the machine: the text comes from macros fixed at compile time.
 */
#include <string>

#include "platform/process_info.h"

namespace quillet::platform {

std::string runtime_description() {
  // Clang is tested first because it usually defines __GNUC__ as well and would pass for GCC.
  std::string text;
#if defined(__clang__)
  text = "Clang " __clang_version__;
#elif defined(__GNUC__)
  text = "GCC " __VERSION__;
#elif defined(_MSC_VER)
  text = "MSVC " + std::to_string(_MSC_FULL_VER);
#else
  text = "unknown compiler";
#endif
#if defined(__GLIBCXX__)
  text += ", libstdc++ " + std::to_string(__GLIBCXX__);
#elif defined(_LIBCPP_VERSION)
  text += ", libc++ " + std::to_string(_LIBCPP_VERSION);
#endif
  text += ", C++ " + std::to_string(__cplusplus);
  return text;
}

}  // namespace quillet::platform
