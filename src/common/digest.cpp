/*
 * Hashes bytes with SHA-256 and draws random bytes, giving either as raw bytes or lower-case
 * hexadecimal. Each platform supplies its own pair of primitives, which report failure as false,
 * and the functions below them decide what a failure means. A failed hash or a failed draw of raw
 * bytes throws, while random hexadecimal names fall back to another source.
 */
#include "common/digest.h"

#ifdef _WIN32
#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>
#else
#include <openssl/evp.h>
#include <openssl/rand.h>
#endif

#include <algorithm>
#include <random>
#include <stdexcept>

namespace quillet {

namespace {
constexpr char hex_digits[] = "0123456789abcdef";
constexpr std::size_t sha256_size = 32;

// The high half of a byte goes first: 0xAF becomes "af".
std::string to_hex(const unsigned char* data, std::size_t size) {
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out.push_back(hex_digits[data[i] >> 4]);
    out.push_back(hex_digits[data[i] & 0x0f]);
  }
  return out;
}

#ifdef _WIN32
bool sha256(std::string_view bytes, unsigned char* digest) {
  // The one-shot hash call takes a ULONG length: feed large inputs in slices.
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) return false;
  BCRYPT_HASH_HANDLE hash = nullptr;
  // From here `ok` gates each later step, so a failure falls through to the cleanup instead of
  // returning past it. Empty input skips the loop and still gets its digest.
  bool ok = BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0));
  constexpr std::size_t slice = 1u << 30;
  for (std::size_t at = 0; ok && at < bytes.size(); at += slice) {
    const std::size_t n = std::min(slice, bytes.size() - at);
    auto* data = reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data() + at));
    ok = BCRYPT_SUCCESS(BCryptHashData(hash, data, static_cast<ULONG>(n), 0));
  }
  ok = ok && BCRYPT_SUCCESS(BCryptFinishHash(hash, digest, sha256_size, 0));
  // The hash goes before the algorithm provider it was created from.
  if (hash) BCryptDestroyHash(hash);
  BCryptCloseAlgorithmProvider(algorithm, 0);
  return ok;
}

bool fill_random(unsigned char* out, std::size_t count) {
  return BCRYPT_SUCCESS(BCryptGenRandom(nullptr, out, static_cast<ULONG>(count), BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}
#else
bool sha256(std::string_view bytes, unsigned char* digest) {
  unsigned int size = 0;
  return EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) == 1 && size == sha256_size;
}

bool fill_random(unsigned char* out, std::size_t count) { return RAND_bytes(out, static_cast<int>(count)) == 1; }
#endif
}  // namespace

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[sha256_size];
  if (!sha256(bytes, digest)) throw std::runtime_error("SHA-256 failed");
  return to_hex(digest, sha256_size);
}

std::string random_bytes(std::size_t count) {
  std::string out(count, '\0');
  // A count of zero returns an empty string without asking the source.
  if (count > 0 && !fill_random(reinterpret_cast<unsigned char*>(out.data()), count))
    throw std::runtime_error("random source failed");
  return out;
}

std::string random_hex(std::size_t digits) {
  // Rounds up for odd counts: 5 digits take 3 bytes, which give 6 digits, and the last is cut off.
  std::string bytes((digits + 1) / 2, '\0');
  if (!bytes.empty() && !fill_random(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size())) {
    // The OS source is the fallback of last resort; identifiers made here are names, not secrets.
    std::random_device device;
    // Each draw is wider than a byte; the cast keeps its low 8 bits.
    for (auto& b : bytes) b = static_cast<char>(device());
  }
  return to_hex(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()).substr(0, digits);
}

}  // namespace quillet
