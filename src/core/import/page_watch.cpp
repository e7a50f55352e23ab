/*
 * Keeps the latest sign of life, the latest closing and the open pages under one mutex, and works
 * out the verdict from them on request.
 */
#include "core/import/page_watch.h"

#include <algorithm>

namespace quillet {

ImportPageWatch::ImportPageWatch(std::int64_t now_ms) : last_sign_ms_(now_ms) {}

void ImportPageWatch::seen(const std::string& page_id, std::int64_t now_ms) {
  std::lock_guard lock(mutex_);
  last_sign_ms_ = std::max(last_sign_ms_, now_ms);
  if (!page_id.empty() && !closed_ids_.count(page_id)) open_[page_id] = now_ms;
}

void ImportPageWatch::closed(const std::string& page_id, std::int64_t now_ms) {
  std::lock_guard lock(mutex_);
  open_.erase(page_id);
  if (!page_id.empty()) closed_ids_.insert(page_id);
  last_closed_ms_ = std::max(last_closed_ms_, now_ms);
}

ImportPageWatch::Verdict ImportPageWatch::verdict(std::int64_t now_ms) const {
  std::lock_guard lock(mutex_);
  Verdict v;
  v.closed = last_closed_ms_ >= 0;
  std::int64_t last = last_sign_ms_;
  for (const auto& [id, at] : open_) last = std::max(last, at);
  v.quiet_ms = now_ms - last;
  if (v.quiet_ms > IMPORT_PAGE_SILENCE.count()) {
    v.gone = true;
  } else if (open_.empty() && v.closed) {
    // With no page open, a sign after the closing restarts the grace: closed at 10000 and last
    // heard at 12000, the verdict turns to gone at 17000.
    v.gone = now_ms - std::max(last_sign_ms_, last_closed_ms_) >= IMPORT_RELOAD_GRACE.count();
  }
  return v;
}

}  // namespace quillet
