/*
 * Checks how request paths map to files for the app's bundled resources and which content type
 * each file gets. resolve_app_resource must turn a URL-style path into a canonical file under a
 * root directory, or refuse it. mime_type_for picks a type from the file name. The path cases run
 * against a real temporary tree. The tree includes a file outside the root and a symlink to it, so
 * refusals are checked against where paths actually lead, not just their text.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "kestrel/native/app_resources.h"
#include "kestrel/util/json.h"
#include "support/temp_dir.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;

TEST(AppResources, ResolvesFilesInsideTheRootOnly) {
  test::TempDir dir;
  const fs::path root = dir / "dist";
  write_text_file(root / "index.html", "<html>");
  write_text_file(root / "assets" / "a b.js", "x");
  write_text_file(dir / "secret.txt", "no");
  fs::create_directories(root / "empty");
  // The link sits inside the root but its target is outside, so its expected refusal shows that
  // containment is judged after the link is followed.
  fs::create_symlink(dir / "secret.txt", root / "link.txt");
  struct Case {
    const char* path;
    const char* expected;  // relative to root, nullptr when refused
  } cases[] = {
      {"/", "index.html"},
      {"", "index.html"},
      {"/index.html", "index.html"},
      {"/assets/a%20b.js", "assets/a b.js"},
      {"//assets/a b.js", "assets/a b.js"},
      {"/../secret.txt", nullptr},
      {"/assets/../../secret.txt", nullptr},
      {"/%2e%2e/secret.txt", nullptr},
      {"/link.txt", nullptr},  // a link that points out of the root
      {"/empty", nullptr},
      {"/missing.js", nullptr},
      {"/index.html%00.js", nullptr},
      {"/bad%zzescape", nullptr},
      {"/cut%2", nullptr},
  };
  // Each refused case traces one escape route: plain "..", ".." after a real directory,
  // percent-encoded dots, a directory, a missing file, an encoded NUL, a bad escape and an escape
  // cut short at the end.
  for (const auto& c : cases) {
    const auto resolved = resolve_app_resource(root, c.path);
    if (c.expected == nullptr) {
      EXPECT_FALSE(resolved.has_value()) << c.path;
    } else {
      ASSERT_TRUE(resolved.has_value()) << c.path;
      // Compared with the canonical form, so the match holds even if the temp directory sits
      // behind a symlink; "%20" must decode to the space in "a b.js", and a doubled leading slash
      // is tolerated.
      EXPECT_EQ(*resolved, fs::canonical(root / c.expected)) << c.path;
    }
  }
}

TEST(AppResources, MimeTypesByExtension) {
  struct Case {
    const char* file;
    const char* type;
  } cases[] = {
      {"index.html", "text/html; charset=utf-8"},
      {"app.JS", "text/javascript; charset=utf-8"},
      {"m.mjs", "text/javascript; charset=utf-8"},
      {"s.css", "text/css; charset=utf-8"},
      {"d.json", "application/json"},
      {"i.svg", "image/svg+xml"},
      {"p.png", "image/png"},
      {"f.woff2", "font/woff2"},
      {"w.wasm", "application/wasm"},
      {"noext", "application/octet-stream"},
      {"x.exe", "application/octet-stream"},
  };
  // The extension match ignores case ("app.JS" is JavaScript), and a missing or unlisted extension
  // falls back to application/octet-stream.
  for (const auto& c : cases) EXPECT_EQ(mime_type_for(c.file), c.type) << c.file;
}

}  // namespace
}  // namespace kestrel
