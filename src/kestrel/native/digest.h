#pragma once
// SHA-256 and random bytes from the system's cryptography: OpenSSL on Linux, BCrypt on
// Windows.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace kestrel {

using Sha256Digest = std::array<std::uint8_t, 32>;

// Hashes data given in pieces (a file read in chunks).
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  // False when the system refused to start a hash; update and finish then do nothing.
  bool ok() const;
  void update(const void* data, std::size_t size);
  // The digest of everything given; the object is spent afterwards.
  Sha256Digest finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

Sha256Digest sha256(std::string_view data);

// Fills `out` from the system's cryptographic random source; false when it could not.
bool random_bytes(std::uint8_t* out, std::size_t size);

}  // namespace kestrel
