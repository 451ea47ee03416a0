#pragma once
// Secrets shown to the page are masked: the settings view may tell the user which key is
// in effect, but the page never receives the key itself.
#include <string>
#include <string_view>

namespace kestrel {

// Empty for an empty key. A short key (under 16 code points) becomes eight asterisks;
// a longer one keeps its last four code points (and its first four from 24 on) around
// eight asterisks, so at most a third of it is shown and its length is not.
std::string mask_secret(std::string_view key);

}  // namespace kestrel
