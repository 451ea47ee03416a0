#pragma once
// How the latest work-summary generation of this run ended. The page that asked for a
// summary otherwise only sees the cloud's newest summary, and a generation that stores
// nothing (no rows, a refused model call, a failed save) would look like one that is
// merely slow. Safe to use from any thread.
#include <mutex>
#include <string>

#include "kestrel/util/json.h"

namespace kestrel {

class WorkSummaryOutcome {
 public:
  // A generation ended: `stored` when its summary is in the cloud; `line` is the status
  // line it ended with.
  void finished(bool stored, std::string line);
  // {"finished": generations ended so far, "stored": ..., "message": the last one's line}
  Json to_json() const;

 private:
  mutable std::mutex mu_;
  long long finished_ = 0;
  bool stored_ = false;
  std::string line_;
};

}  // namespace kestrel
