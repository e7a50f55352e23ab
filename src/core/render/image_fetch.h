#pragma once
// Fetching web pictures for embedding, under a per-save budget.
#include <cstddef>
#include <optional>
#include <string>

namespace quillet {

/// @brief Limits of the picture fetches of one save.
struct ImageFetchLimits {
  int max_attempts = 60;
  double max_total_seconds = 30.0;
  double per_fetch_seconds = 6.0;
  std::size_t max_bytes = std::size_t{12} * 1024 * 1024;
};

/// @brief What one save has spent of its fetch budget.
class ImageFetchBudget {
 public:
  explicit ImageFetchBudget(ImageFetchLimits limits = {}) : limits_(limits) {}
  bool exhausted() const { return attempts_ >= limits_.max_attempts || seconds_ >= limits_.max_total_seconds; }
  void record(double seconds) {
    ++attempts_;
    seconds_ += seconds;
  }
  int attempts() const { return attempts_; }
  double seconds() const { return seconds_; }
  const ImageFetchLimits& limits() const { return limits_; }

 private:
  ImageFetchLimits limits_;
  int attempts_ = 0;
  double seconds_ = 0.0;
};

/// @brief True for an address that may be fetched: https (any case), no control characters. Where it
/// leads is checked again when the fetch connects (public addresses only, redirects included).
bool is_fetchable_image_address(const std::string& url);

/// @brief While one lives on a thread, that thread fetches nothing from the web: a save of imported text
/// runs under it, since text from an archive must never name what the program requests.
class ScopedWebFetchesRefused {
 public:
  ScopedWebFetchesRefused();
  ~ScopedWebFetchesRefused();
  ScopedWebFetchesRefused(const ScopedWebFetchesRefused&) = delete;
  ScopedWebFetchesRefused& operator=(const ScopedWebFetchesRefused&) = delete;
};
/// @brief True while a `ScopedWebFetchesRefused` lives on this thread.
bool web_fetches_refused_here();

/// @brief GETs a picture and answers it as a "data:<type>;base64,..." address. Nothing when the
/// budget is exhausted or fetches are refused on this thread (no attempt made), the address is not
/// public https (checked again after name resolution and on every redirect), the request fails or times
/// out, the server answers an error status, the body is empty, larger than the limit, or neither
/// declared nor recognised as a picture. Every attempt is recorded in the budget.
std::optional<std::string> fetch_image_as_data_uri(const std::string& url, ImageFetchBudget& budget);

/// @brief The media type of a picture recognised by its first bytes ("image/png", ...), or "".
std::string sniff_image_media_type(const std::string& bytes);

}  // namespace quillet
