#include "core/import/import_router_mount.h"

#include "core/receiver/local_receiver.h"
#include "core/receiver/receiver_routes.h"

namespace quillet {

void mount_import_router(LocalReceiver& receiver, std::shared_ptr<ImportServerContext> ctx) {
  ctx->uploads->sweep_stale(IMPORT_STALE_UPLOAD_AGE);
  // The page itself carries the token in its address too: a rebinding page must not read it, so
  // every path under /import needs the token and a loopback Host, also paths no route serves.
  RouteRow row = route_row("", "/import", [ctx](RouteCall& call) -> Response {
    const Request& request = call.request;
    const std::string empty;
    auto answer =
        handle_import_request(*ctx, ImportRequest{request.head.method, call.route, parse_query(call.query_text),
                                                  request.head.method == "POST" ? request.body : empty});
    if (!answer) throw RouteError{404, "not_found"};
    return std::move(*answer);
  });
  row.prefix = true;
  row.auth = RouteAuth::query_token;
  row.host = HostRule::loopback;
  row.body = BodyRule::length_optional;
  receiver.add_route(std::move(row));
}

}  // namespace quillet
