/*
 * Hashes a whole buffer by feeding it to Sha256 as one piece.
 */
#include "kestrel/native/digest.h"

namespace kestrel {

Sha256Digest sha256(std::string_view data) {
  Sha256 hash;
  hash.update(data.data(), data.size());
  return hash.finish();
}

}  // namespace kestrel
