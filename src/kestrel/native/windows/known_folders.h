#pragma once
// Folders Windows names per user.
#include <filesystem>

namespace kestrel {

// The user's roaming application data folder (%APPDATA%), asked of the shell rather than
// the environment, which a parent process may have changed; empty when the shell cannot tell.
std::filesystem::path roaming_app_data();

// The user's profile folder (the home folder), from the shell; empty when it cannot tell.
std::filesystem::path user_profile();

// The running program's own file (GetModuleFileNameW), however long its path.
std::filesystem::path this_executable();

}  // namespace kestrel
