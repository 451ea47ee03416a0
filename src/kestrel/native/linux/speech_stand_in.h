#pragma once

#include <string>

#include "kestrel/native/process_runner.h"

// The speech stand-in (speech_stand_in/flite.c) is found by the program's own process
// through its run path; WebKit's page and network processes are started by WebKit and
// find it through LD_LIBRARY_PATH, which this passes on.
namespace kestrel {

// The folder the stand-in was loaded from in this process; empty when this process runs
// with the system's flite (tests, or a build without the stand-in).
std::string loaded_speech_stand_in_dir();

// LD_LIBRARY_PATH's new value: `dir` first, then the entries of `current` (null when
// unset) that are not `dir`.
std::string library_path_with(const std::string& dir, const char* current);

// WebKit's processes started from now on load the same stand-in. Does nothing without one.
void hand_speech_stand_in_to_children();

// For the programs the program starts for the user (browser, file manager, installer):
// LD_LIBRARY_PATH as the program was started with, so that they keep the system's flite.
// Empty until the stand-in has been handed on.
EnvironmentOverrides environment_without_speech_stand_in();

}  // namespace kestrel
