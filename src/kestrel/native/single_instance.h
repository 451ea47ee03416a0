#pragma once
// One running copy of the program per user session: the first copy holds the session's
// claim; a later copy asks it to show its window and ends.
#include <functional>
#include <string>

namespace kestrel {

enum class InstanceClaim {
  First,           // this process holds the claim
  AlreadyRunning,  // another copy holds it and was asked to show its window
  Unknown,         // the session could not be asked; run anyway
};

class SingleInstance {
 public:
  virtual ~SingleInstance() = default;
  // Claims the session. `on_activate` runs on the main thread (inside the event loop)
  // each time a later copy starts; it must stay callable while the loop runs.
  virtual InstanceClaim claim(std::function<void()> on_activate) = 0;
  // How the claim is held, for the start-up line ("D-Bus ..." or "lock file ...").
  virtual std::string mechanism() const = 0;
};

}  // namespace kestrel
