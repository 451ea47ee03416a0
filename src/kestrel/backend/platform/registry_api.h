#pragma once
// The few Windows registry operations that start-at-login needs, as our own small
// interface: the Windows build wires the real registry, tests an in-memory one.
#include <optional>
#include <string>

#include "kestrel/util/error_text.h"

namespace kestrel {

enum class RegistryHive { CurrentUser, LocalMachine };

// A registry failure; what() is the system's own text for it.
class RegistryError : public KestrelError {
 public:
  using KestrelError::KestrelError;
  const char* kind() const noexcept override { return "OSError"; }
};

class RegistryApi {
 public:
  virtual ~RegistryApi() = default;
  // The text data of a value; nullopt when the key or the value does not exist.
  // Throws RegistryError for any other failure (no access, wrong type, ...).
  virtual std::optional<std::string> read_string(RegistryHive hive, const std::string& key,
                                                 const std::string& name) = 0;
  // Writes a REG_SZ value into an existing key. Throws RegistryError.
  virtual void write_string(RegistryHive hive, const std::string& key, const std::string& name,
                            const std::string& data) = 0;
  // Deletes a value of an existing key; false when the value did not exist. Throws
  // RegistryError when the key cannot be opened for writing or the deletion fails.
  virtual bool delete_value(RegistryHive hive, const std::string& key, const std::string& name) = 0;
};

}  // namespace kestrel
