#pragma once
// "{kind}: {message}" texts for unexpected failures, one fixed kind name per error type.
#include <exception>
#include <stdexcept>
#include <string>

namespace kestrel {

// Base of the program's own typed errors; kind() names the error type in error texts.
class KestrelError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  virtual const char* kind() const noexcept { return "KestrelError"; }
};

std::string error_kind(const std::exception& e);
std::string error_text(const std::exception& e);
// For use inside catch (...): describes the current exception.
std::string current_error_text();

}  // namespace kestrel
