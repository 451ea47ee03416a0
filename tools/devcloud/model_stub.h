#pragma once
// A stand-in for the model service's Responses endpoint, so the whole program runs on
// one machine. It does not look at the pictures: it answers, deterministically and
// saying plainly that it is a stub, how many images it received, their sizes and how the
// prompt begins, in the reply shape of the real service (a reasoning item, an assistant
// message with output_text, and usage figures).
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrel/util/json.h"

namespace devcloud {

using kestrel::Json;

struct ModelReply {
  int status = 200;
  Json body;
};

// `authorization` is the Authorization header ("" when missing). With an empty
// `accepted_keys` every non-empty Bearer key is accepted. `created_at` is the Unix time
// written into the reply.
ModelReply answer_model_request(std::string_view authorization, std::string_view body,
                                const std::vector<std::string>& accepted_keys,
                                long long created_at);

// "WxH" of a PNG data URL ("data:image/png;base64,..."), or nullopt when it is not one.
std::optional<std::pair<unsigned, unsigned>> png_data_url_size(std::string_view url);

}  // namespace devcloud
