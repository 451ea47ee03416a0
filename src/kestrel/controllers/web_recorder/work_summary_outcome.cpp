#include "kestrel/controllers/web_recorder/work_summary_outcome.h"

namespace kestrel {

void WorkSummaryOutcome::finished(bool stored, std::string line) {
  std::lock_guard lock(mu_);
  ++finished_;
  stored_ = stored;
  line_ = std::move(line);
}

Json WorkSummaryOutcome::to_json() const {
  std::lock_guard lock(mu_);
  return Json{{"finished", finished_}, {"stored", stored_}, {"message", line_}};
}

}  // namespace kestrel
