#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <ctime>

#include "support/temp_dir.h"

// ThreadSanitizer reads these when the tests are built with -fsanitize=thread (the
// definition sits here so the linker keeps it). It sees only the memory and lock calls
// (malloc, free, memcpy, mutexes) that the system's uninstrumented libraries make, not
// their own synchronisation (futexes, atomics), so it reports races inside them that are
// none:
// - GTK, WebKit, GLib and X: their calls are left out; our own code stays fully checked.
// - Debian's compiled cpp-httplib: races whose every frame lies inside it. Only that
//   library is named, so a race between two of our own threads still shows.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libjavascriptcoregtk-4.1.so.0\n"
         "called_from_lib:libwebkit2gtk-4.1.so.0\n"
         "called_from_lib:libglib-2.0.so.0\n"
         "called_from_lib:libgobject-2.0.so.0\n"
         "called_from_lib:libgio-2.0.so.0\n"
         "called_from_lib:libgtk-3.so.0\n"
         "called_from_lib:libgdk-3.so.0\n"
         "called_from_lib:libfontconfig.so.1\n"
         "called_from_lib:libgdk_pixbuf-2.0.so.0\n"
         "called_from_lib:libpango-1.0.so.0\n"
         "called_from_lib:libpangocairo-1.0.so.0\n"
         "called_from_lib:libpangoft2-1.0.so.0\n"
         "called_from_lib:libcairo.so.2\n"
         "called_from_lib:libharfbuzz.so.0\n"
         "called_from_lib:libatk-1.0.so.0\n"
         "called_from_lib:libatk-bridge-2.0.so.0\n"
         "called_from_lib:libX11.so.6\n"
         "called_from_lib:libXext.so.6\n"
         "called_from_lib:libXi.so.6\n"
         "called_from_lib:libXfixes.so.3\n"
         "called_from_lib:libXrandr.so.2\n"
         "called_from_lib:libXrender.so.1\n"
         "called_from_lib:libXcursor.so.1\n"
         "called_from_lib:libXdamage.so.1\n"
         "called_from_lib:libXcomposite.so.1\n"
         "called_from_lib:libXinerama.so.1\n"
         "called_from_lib:libdbus-1.so.3\n"
         "race:libcpp-httplib.so\n";
}

int main(int argc, char** argv) {
  // Local-time rules are tested in a fixed zone unless a test sets its own.
  if (!std::getenv("TZ")) kestrel::test::set_env("TZ", "Asia/Shanghai");
  tzset();
  std::setlocale(LC_ALL, "C.UTF-8");
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
