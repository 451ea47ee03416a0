#pragma once
// Saving a report as PDF: the page renders the PDF and hands it over as Base64 text,
// the host asks the user for the place and writes the bytes there.
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "kestrel/util/error_text.h"

namespace kestrel {

class Base64Error : public KestrelError {
 public:
  using KestrelError::KestrelError;
  const char* kind() const noexcept override { return "Base64Error"; }
};

// Decodes Base64 the forgiving way the page's output needs: bytes outside the alphabet
// (line ends, blanks) are skipped, decoding ends at a complete padding, and a dangling
// group or missing padding is an error. Text with non-ASCII bytes is refused.
std::string decode_base64_lenient(std::string_view text);

// The payload of a data URL ("data:application/pdf;base64,JVBER...") or the text
// itself when it holds no comma.
std::string_view strip_data_url_prefix(std::string_view text);

// Paths the user chose in the save dialog during this run. A page script may ask to
// write only to one of these, so it can never name a file of its own choosing.
class ChosenSavePaths {
 public:
  void remember(const std::string& path);
  bool contains(const std::string& path) const;

 private:
  mutable std::mutex mu_;
  std::set<std::string> paths_;
};

}  // namespace kestrel
