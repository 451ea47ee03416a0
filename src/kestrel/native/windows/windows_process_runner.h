#pragma once
// The Windows ProcessRunner: CreateProcessW with a command line quoted so that the child's
// C runtime splits it back into exactly the given arguments.
#include <memory>
#include <string>
#include <vector>

#include "kestrel/native/process_runner.h"

namespace kestrel {

std::unique_ptr<ProcessRunner> make_windows_process_runner();

namespace windows {

// The command line whose standard split (CommandLineToArgvW, the C runtimes' argv) gives
// back `argv`. The program name is only wrapped in quotes: Windows reads it without
// backslash escapes, and a file name cannot hold a quote.
std::wstring command_line_for(const std::vector<std::string>& argv);

}  // namespace windows
}  // namespace kestrel
