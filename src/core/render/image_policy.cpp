/*
 * Applies one embedding mode to the image blocks of the messages, changing them in place, and
 * counts what became of them. For each block the mode first removes data it does not want, then a
 * missing web picture is fetched, then the data is shrunk, and the result is counted last from
 * what the block still holds. One fetch budget serves the whole call.
 */
#include "core/render/image_policy.h"

#include "common/text.h"
#include "core/log/logger.h"
#include "core/render/render_settings.h"

namespace quillet {

namespace {

// An absent mode falls back to the setting. " LINK " is read as "link", and an unknown word as
// "downscale".
std::string normalised_mode(const std::optional<std::string>& mode) {
  if (!mode) return image_embed_mode();
  std::string lower = ascii_lower(trim(*mode));
  if (lower == "full" || lower == "downscale" || lower == "link" || lower == "mark") return lower;
  return "downscale";
}

void fetch_web_picture(ImageBlock& block, ImageFetchBudget& budget, ImagePolicySummary& summary) {
  // Blocks that need no fetch or cannot have one leave without touching a counter.
  if (!block.data_uri.empty() || block.inline_ || !is_fetchable_image_address(block.src)) return;
  // Tested here as well as in the fetch, so that these blocks count as skipped and not as failed.
  if (budget.exhausted() || web_fetches_refused_here()) {
    ++summary.fetch_skipped;
    return;
  }
  if (auto data_uri = fetch_image_as_data_uri(block.src, budget)) {
    block.data_uri = std::move(*data_uri);
    ++summary.fetched;
  } else {
    ++summary.fetch_failed;
  }
}

void write_summary_log(const ImagePolicySummary& s) {
  const Json context{{"mode", s.mode},
                     {"total", s.total},
                     {"embedded", s.embedded},
                     {"linked", s.linked},
                     {"placeholder", s.placeholder},
                     {"web_fetch_ok", s.fetched},
                     {"web_fetch_ng", s.fetch_failed},
                     {"web_fetch_skipped", s.fetch_skipped}};
  // In "link" and "mark" mode missing data is the intended result, so it does not raise a warning.
  const bool embedding = s.mode == "full" || s.mode == "downscale";
  if (embedding && (s.placeholder > 0 || s.fetch_failed > 0))
    log_warning("image policy summary", context);
  else
    log_info("image policy summary", context);
}

}  // namespace

ImagePolicySummary apply_image_embed_policy(std::vector<Message>& messages, const std::optional<std::string>& mode,
                                            const ImagePolicyOptions& options) {
  ImagePolicySummary summary;
  summary.mode = normalised_mode(mode);
  const bool embedding = summary.mode == "full" || summary.mode == "downscale";
  // Shared by all messages: with 60 attempts allowed, the 61st picture to fetch is skipped.
  ImageFetchBudget budget(options.fetch);

  for (Message& message : messages) {
    for (ImageBlock& block : message.image_blocks) {
      ++summary.total;
      if (summary.mode == "mark") {
        block.data_uri.clear();
        block.src.clear();
      } else if (summary.mode == "link") {
        block.data_uri.clear();
      }
      if (embedding) {
        // An exception costs this one picture; the loop goes on, and the block is counted below by
        // what it holds.
        try {
          fetch_web_picture(block, budget, summary);
        } catch (...) {
          ++summary.fetch_failed;
          log_swallowed_exception("image fetch raised");
        }
      }
      // Comes after the fetch so that newly downloaded pictures are shrunk too.
      if (summary.mode == "downscale" && !block.data_uri.empty())
        block.data_uri = shrink_data_uri(block.data_uri, options.shrink);

      // Data wins over an address, so a block with both counts as embedded. One outcome per block
      // makes the three counts add up to the total.
      if (!block.data_uri.empty())
        ++summary.embedded;
      else if (!block.src.empty())
        ++summary.linked;
      else
        ++summary.placeholder;
    }
  }
  if (summary.total > 0) write_summary_log(summary);
  return summary;
}

}  // namespace quillet
