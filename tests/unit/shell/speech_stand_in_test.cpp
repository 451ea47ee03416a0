#include "kestrel/native/linux/speech_stand_in.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>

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

TEST(SpeechStandIn, FoundWhereItWasLoadedFrom) {
  EXPECT_EQ(loaded_speech_stand_in_dir(), "") << "the tests run with the system's flite";
  const std::filesystem::path dir = KESTREL_SPEECH_STAND_IN_DIR;
  void* handle = ::dlopen((dir / "libflite.so.1").c_str(), RTLD_NOW | RTLD_GLOBAL);
  ASSERT_NE(handle, nullptr) << ::dlerror();
  EXPECT_EQ(loaded_speech_stand_in_dir(), dir.string());
  ::dlclose(handle);
}

}  // namespace
}  // namespace kestrel
