#include "kestrel/native/linux/speech_stand_in.h"
#include "test_paths.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

namespace kestrel {
namespace {

TEST(SpeechStandIn, GoesFirstOnTheLibraryPathOnce) {
  struct Case {
    const char* current;
    const char* expected;
  } cases[] = {
      {nullptr, "/opt/k/si"},
      {"", "/opt/k/si"},
      {"/usr/local/lib", "/opt/k/si:/usr/local/lib"},
      {"/a:/b", "/opt/k/si:/a:/b"},
      // Already there from the program's own start: not repeated.
      {"/opt/k/si:/a", "/opt/k/si:/a"},
      {"/a:/opt/k/si", "/opt/k/si:/a"},
      // Empty entries mean the current folder to the loader: dropped, not passed on.
      {":/a::", "/opt/k/si:/a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.current ? c.current : "(unset)");
    EXPECT_EQ(library_path_with("/opt/k/si", c.current), c.expected);
  }
}

// WebKit's processes get the stand-in's folder on their library path; the programs started
// for the user get the path the program had.
TEST(SpeechStandIn, HandedOnToWebKitOnly) {
  const char* before = std::getenv("LD_LIBRARY_PATH");
  const std::optional<std::string> saved =
      before ? std::optional<std::string>(before) : std::nullopt;
  ::setenv("LD_LIBRARY_PATH", "/opt/earlier", 1);

  EXPECT_EQ(loaded_speech_stand_in_dir(), "") << "the tests run with the system's flite";
  hand_speech_stand_in_to_children();
  EXPECT_STREQ(std::getenv("LD_LIBRARY_PATH"), "/opt/earlier") << "nothing to hand on";
  EXPECT_TRUE(environment_without_speech_stand_in().empty());

  const std::filesystem::path dir = KESTREL_SPEECH_STAND_IN_DIR;
  void* handle = ::dlopen((dir / "libflite.so.1").c_str(), RTLD_NOW | RTLD_GLOBAL);
  ASSERT_NE(handle, nullptr) << ::dlerror();
  EXPECT_EQ(loaded_speech_stand_in_dir(), dir.string());
  hand_speech_stand_in_to_children();
  hand_speech_stand_in_to_children();  // a second window's start changes nothing
  EXPECT_EQ(std::string(std::getenv("LD_LIBRARY_PATH")), dir.string() + ":/opt/earlier");
  EXPECT_EQ(environment_without_speech_stand_in(),
            (EnvironmentOverrides{{"LD_LIBRARY_PATH", "/opt/earlier"}}));
  ::dlclose(handle);

  if (saved) {
    ::setenv("LD_LIBRARY_PATH", saved->c_str(), 1);
  } else {
    ::unsetenv("LD_LIBRARY_PATH");
  }
}

}  // namespace
}  // namespace kestrel
