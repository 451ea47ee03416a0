#pragma once
// Files of the built web UI as the window's app:// scheme serves them.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestrel {

// The file under `root` that the request path names ("/index.html", "/assets/a%20b.js";
// query and fragment already removed). "/" names index.html. Answers nullopt for paths
// that leave `root` (dot segments, symbolic links pointing outside), that hold NUL or bad
// percent escapes, or that name no regular file.
std::optional<std::filesystem::path> resolve_app_resource(const std::filesystem::path& root,
                                                          std::string_view request_path);

// The content type for a file, by its extension (case-insensitive);
// "application/octet-stream" for unknown ones.
std::string mime_type_for(const std::filesystem::path& file);

}  // namespace kestrel
