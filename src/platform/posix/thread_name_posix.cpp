/*
 * Names the calling thread, first cutting the name to the 15 bytes Linux accepts besides the NUL.
 */
#include <pthread.h>

#include <string>

#include "platform/thread_name.h"

namespace quillet::platform {

void set_current_thread_name(std::string_view name) {
  const std::string cut(name.substr(0, 15));
#ifdef __APPLE__
  pthread_setname_np(cut.c_str());
#else
  pthread_setname_np(pthread_self(), cut.c_str());
#endif
}

}  // namespace quillet::platform
