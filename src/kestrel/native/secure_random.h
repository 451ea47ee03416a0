#pragma once
// Bytes from the operating system's cryptographic random source, for secrets that must
// not be guessed (the browser window's per-launch key). Each platform has one backend.
#include <cstddef>
#include <string>

namespace kestrel {

// `count` random bytes; throws when the system source fails.
std::string secure_random_bytes(std::size_t count);

}  // namespace kestrel
