#pragma once
// The image embedding policy that runs once per save, before any renderer: fetch web pictures,
// shrink large ones, or reduce pictures to links or marks.
#include <optional>
#include <string>
#include <vector>

#include "core/model/message.h"
#include "core/render/image_fetch.h"
#include "core/render/image_shrink.h"

namespace quillet {

/// @brief Counters of one policy run (also written to the log).
struct ImagePolicySummary {
  std::string mode;
  int total = 0;
  int embedded = 0;
  int linked = 0;
  int placeholder = 0;
  int fetched = 0;
  int fetch_failed = 0;
  int fetch_skipped = 0;
};

struct ImagePolicyOptions {
  ImageFetchLimits fetch;
  ShrinkRule shrink;
};

/// @brief Rewrites the image blocks of every message in place for `mode` ("full", "downscale",
/// "link", "mark"; `image_embed_mode()` when absent; an unknown mode counts as "downscale").
ImagePolicySummary apply_image_embed_policy(std::vector<Message>& messages,
                                            const std::optional<std::string>& mode = std::nullopt,
                                            const ImagePolicyOptions& options = {});

}  // namespace quillet
