#pragma once

namespace kestrel {

// The program: start-up, window, event loop, shutdown. Returns the exit status.
int main(int argc, char** argv);

}  // namespace kestrel
