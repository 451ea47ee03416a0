#include "kestrel/backend/runtime/constants.h"

#include <algorithm>
#include <cstdlib>

namespace kestrel {

namespace {
std::string deployment_setting(const char* env_name, const char* built_in) {
  const char* value = std::getenv(env_name);
  if (value && *value) return value;
  return built_in;
}
}  // namespace

std::string CLOUD_API_BASE() {
  return deployment_setting(CLOUD_API_BASE_ENV, KESTREL_DEFAULT_CLOUD_API_BASE);
}

std::string ARK_ENDPOINT() {
  return deployment_setting(ARK_ENDPOINT_ENV, KESTREL_DEFAULT_ARK_ENDPOINT);
}

bool is_known_ark_model(std::string_view model) {
  return std::find(ARK_MODELS.begin(), ARK_MODELS.end(), model) != ARK_MODELS.end();
}

static_assert(MAC_LAUNCH_AGENT_FILENAME.substr(0, MAC_LAUNCH_AGENT_LABEL.size()) ==
              MAC_LAUNCH_AGENT_LABEL);

}  // namespace kestrel
