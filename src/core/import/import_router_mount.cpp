#include "core/import/import_router_mount.h"

#include "core/receiver/local_receiver.h"

namespace quillet {

void mount_import_router(LocalReceiver& receiver, std::shared_ptr<ImportServerContext> ctx) {
  ctx->uploads->sweep_stale(IMPORT_STALE_UPLOAD_AGE);
  receiver.set_extra_router([ctx](const std::string& method, const std::string& route, const QueryMap& query,
                                  const std::string& body, const HeaderMap& headers) -> std::optional<RouterAnswer> {
    auto answer = handle_import_request(*ctx, ImportRequest{method, route, query, body, headers});
    if (!answer) return std::nullopt;
    return RouterAnswer{answer->status, std::move(answer->content_type), std::move(answer->body),
                        std::move(answer->headers)};
  });
}

}  // namespace quillet
