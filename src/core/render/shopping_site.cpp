/*
 * Keeps one process-wide shopping site in a function-local static, created at first use; setter
 * and getter share it.
 */
#include "core/render/shopping_site.h"

#include "common/installed.h"

namespace quillet {

namespace {

Installed<ShoppingSite>& named_site() {
  static Installed<ShoppingSite> site;
  return site;
}

}  // namespace

void set_shopping_site(ShoppingSite site) { named_site().set(std::move(site)); }

ShoppingSite shopping_site() { return named_site().get(); }

}  // namespace quillet
