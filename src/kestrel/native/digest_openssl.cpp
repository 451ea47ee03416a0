/*
 * Implements Sha256 on an OpenSSL EVP digest context held in State, and random_bytes on
 * RAND_bytes.
 */
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>

#include "kestrel/native/digest.h"

namespace kestrel {

struct Sha256::State {
  EVP_MD_CTX* ctx = nullptr;
  ~State() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->ctx = EVP_MD_CTX_new();
  // A context that fails to initialise is freed and set to null, so ok() reports false and update
  // and finish do nothing.
  if (state_->ctx && EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(state_->ctx);
    state_->ctx = nullptr;
  }
}

Sha256::~Sha256() = default;

bool Sha256::ok() const {
  return state_->ctx != nullptr;
}

void Sha256::update(const void* data, std::size_t size) {
  if (state_->ctx && size > 0) EVP_DigestUpdate(state_->ctx, data, size);
}

Sha256Digest Sha256::finish() {
  Sha256Digest digest{};
  if (!state_->ctx) return digest;
  unsigned int len = 0;
  EVP_DigestFinal_ex(state_->ctx, digest.data(), &len);
  // Freeing the context spends the object: later update calls are ignored and a second finish
  // returns all zeros.
  EVP_MD_CTX_free(state_->ctx);
  state_->ctx = nullptr;
  return digest;
}

bool random_bytes(std::uint8_t* out, std::size_t size) {
  while (size > 0) {
    // RAND_bytes takes an int count, so a larger request is filled in chunks of at most INT_MAX
    // bytes.
    const int chunk = size > INT_MAX ? INT_MAX : static_cast<int>(size);
    if (RAND_bytes(out, chunk) != 1) return false;
    out += chunk;
    size -= static_cast<std::size_t>(chunk);
  }
  return true;
}

}  // namespace kestrel
