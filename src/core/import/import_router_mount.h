#pragma once
// Mounts the import routes on the receiver as one prefix route row.
#include <memory>

#include "core/import/import_routes.h"

namespace quillet {

class LocalReceiver;

/// @brief Registers the routes of `ctx` with the receiver; the receiver keeps the context alive.
void mount_import_router(LocalReceiver& receiver, std::shared_ptr<ImportServerContext> ctx);

}  // namespace quillet
