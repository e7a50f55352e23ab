#pragma once
// The shopping service whose results the chat pages link to and show as product cards. The edition
// names it at start-up; until then no link or picture counts as a shopping one and product cards
// link nowhere.
#include <string>
#include <string_view>

namespace quillet {

struct ShoppingSite {
  std::string results_link_mark;  // text in a link address that marks a shopping-results link
  std::string search_address;     // a product search, to which the percent-encoded query is appended
  std::string thumbnail_mark;     // text in a lower-cased picture address that marks a product thumbnail
};

/// @brief Names the service; call once at start-up, before rendering starts.
void set_shopping_site(ShoppingSite site);
/// @brief The service named last (empty fields before any).
ShoppingSite shopping_site();

}  // namespace quillet
