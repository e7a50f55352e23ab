#pragma once
// The import page: one HTML document with its style and script inline, assembled per request. The
// browser may run only the two scripts that carry the request's nonce (the page's own and the
// conversion component), and no other origin may frame it.
#include <string>

#include "common/json.h"

namespace quillet {

/// @brief The values the import page is assembled from.
struct ImportPageValues {
  std::string token;
  std::string vendor;
  std::string lang;
  std::string parser_global;
  std::string parser_entry;
  std::string conv_url_prefix;
  std::string nonce;  // fresh per request; names the page's scripts and style in the policy
};

/// @brief The page texts (`import.page.*` without that prefix) in `lang`.
Json import_page_texts(const std::string& lang);

/// @brief The page document.
std::string build_import_page(const ImportPageValues& values);

/// @brief The Content-Security-Policy that goes with a page built with `nonce`.
std::string import_page_policy(const std::string& nonce);

}  // namespace quillet
