#pragma once
// The failure of a page call as a whole: an unknown operation or an argument that the
// operation cannot take. The bridge turns it into a rejected promise whose message is
// what() as it stands, so the text is written for the page.
#include "kestrel/util/error_text.h"

namespace kestrel {

class ApiCallError : public KestrelError {
 public:
  using KestrelError::KestrelError;
  const char* kind() const noexcept override { return "ApiCallError"; }
};

}  // namespace kestrel
