/*
 * Names a caught exception by testing its dynamic type, most specific first, and prefixes that
 * name to what().
 */
#include "kestrel/util/error_text.h"

#include <filesystem>
#include <new>

#include <nlohmann/json.hpp>

namespace kestrel {

std::string error_kind(const std::exception& e) {
  // Order matters: filesystem_error is a system_error, parse_error and type_error are json
  // exceptions, and KestrelError is a runtime_error, so a broader test placed earlier would hide
  // the narrower name.
  if (auto* k = dynamic_cast<const KestrelError*>(&e)) return k->kind();
  if (dynamic_cast<const std::filesystem::filesystem_error*>(&e)) return "OSError";
  if (dynamic_cast<const std::system_error*>(&e)) return "OSError";
  if (dynamic_cast<const nlohmann::json::parse_error*>(&e)) return "JSONDecodeError";
  if (dynamic_cast<const nlohmann::json::type_error*>(&e)) return "TypeError";
  if (dynamic_cast<const nlohmann::json::exception*>(&e)) return "JSONError";
  if (dynamic_cast<const std::invalid_argument*>(&e)) return "ValueError";
  if (dynamic_cast<const std::out_of_range*>(&e)) return "IndexError";
  if (dynamic_cast<const std::bad_alloc*>(&e)) return "MemoryError";
  if (dynamic_cast<const std::runtime_error*>(&e)) return "RuntimeError";
  return "Exception";
}

std::string error_text(const std::exception& e) { return error_kind(e) + ": " + e.what(); }

std::string current_error_text() {
  try {
    // Rethrowing the active exception lets the typed handlers recover it. With no exception
    // active, throw; ends the program.
    throw;
  } catch (const std::exception& e) {
    return error_text(e);
  } catch (...) {
    return "Exception: unknown error";
  }
}

}  // namespace kestrel
