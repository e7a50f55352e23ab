#pragma once
// Fetching the version document: one HTTPS GET with the peer's certificate and host checked, a
// short time limit and a size limit, so a slow, hostile or huge answer cannot hold start-up or
// memory. Nothing else is sent: no cookies, no identifiers, only the User-Agent below.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "common/json.h"

namespace quillet::update {

/// The address of the version document. Only https addresses are ever fetched.
inline constexpr const char* kVersionDocumentUrl = "https://updates.quillet.example/version.json";
inline constexpr const char* kUpdateCheckUserAgent = "Quillet-update-check";
inline constexpr std::chrono::milliseconds kVersionFetchTimeout{4000};
/// The document names a few versions and addresses; anything larger is not one.
inline constexpr std::size_t kVersionDocumentMaxBytes = std::size_t{64} * 1024;

struct VersionFetchOptions {
  std::string url = kVersionDocumentUrl;
  /// A PEM file of certificates trusted instead of the system's (test servers); empty: the system's.
  std::string ca_file;
  std::chrono::milliseconds timeout = kVersionFetchTimeout;
  std::size_t max_bytes = kVersionDocumentMaxBytes;
};

struct VersionFetchResult {
  std::optional<Json> document;  // a JSON object, or absent
  std::string error;             // why there is no document (for the log)
};

/// @brief GETs `options.url` over HTTPS only (redirects too), certificate and host verified; the
/// body must be UTF-8 JSON holding an object. Every failure (network, TLS, time-out, status,
/// size, decoding) answers no document and a reason. Never throws.
VersionFetchResult fetch_version_document(const VersionFetchOptions& options = {});

/// @brief The version document from its fixed address, or absent.
std::optional<Json> fetch_latest_version_info();

}  // namespace quillet::update
