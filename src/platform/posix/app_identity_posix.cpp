/*
 * On POSIX systems the app user model id is accepted and ignored.
 */
#include "platform/app_identity.h"

namespace quillet::platform {

void set_app_user_model_id(const std::string&) {}

}  // namespace quillet::platform
