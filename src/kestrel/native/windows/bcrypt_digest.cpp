#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include <climits>

#include "kestrel/native/digest.h"

namespace kestrel {
namespace {

// The SHA-256 provider, opened once and kept for the life of the process.
BCRYPT_ALG_HANDLE sha256_provider() {
  static const BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE handle = nullptr;
    if (!BCRYPT_SUCCESS(
            BCryptOpenAlgorithmProvider(&handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
      return BCRYPT_ALG_HANDLE{nullptr};
    }
    return handle;
  }();
  return provider;
}

}  // namespace

struct Sha256::State {
  BCRYPT_HASH_HANDLE hash = nullptr;
  ~State() {
    if (hash) BCryptDestroyHash(hash);
  }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  const BCRYPT_ALG_HANDLE provider = sha256_provider();
  if (!provider ||
      !BCRYPT_SUCCESS(BCryptCreateHash(provider, &state_->hash, nullptr, 0, nullptr, 0, 0))) {
    state_->hash = nullptr;
  }
}

Sha256::~Sha256() = default;

bool Sha256::ok() const {
  return state_->hash != nullptr;
}

void Sha256::update(const void* data, std::size_t size) {
  auto* p = static_cast<UCHAR*>(const_cast<void*>(data));
  while (state_->hash && size > 0) {
    const ULONG chunk = size > ULONG_MAX ? ULONG_MAX : static_cast<ULONG>(size);
    BCryptHashData(state_->hash, p, chunk, 0);
    p += chunk;
    size -= chunk;
  }
}

Sha256Digest Sha256::finish() {
  Sha256Digest digest{};
  if (!state_->hash) return digest;
  BCryptFinishHash(state_->hash, digest.data(), static_cast<ULONG>(digest.size()), 0);
  BCryptDestroyHash(state_->hash);
  state_->hash = nullptr;
  return digest;
}

bool random_bytes(std::uint8_t* out, std::size_t size) {
  while (size > 0) {
    const ULONG chunk = size > ULONG_MAX ? ULONG_MAX : static_cast<ULONG>(size);
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, out, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      return false;
    }
    out += chunk;
    size -= chunk;
  }
  return true;
}

}  // namespace kestrel
