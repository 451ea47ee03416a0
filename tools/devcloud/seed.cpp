/*
 * Checks a seed document and turns it into a Seed, raising SeedError that names the place of the
 * first problem, such as "users[2]: ...". Users and devices are rebuilt as objects holding only
 * the members the service reads. Settings documents are copied after their types are checked. Each
 * update gets its installer bytes, from inline text or from a file, plus their SHA-256 digest.
 * load_seed_file reads and parses the file, then calls parse_seed with the file's folder as the
 * base for relative installer paths, and prefixes any SeedError with the file path.
 */
#include "devcloud/seed.h"

#include <openssl/evp.h>

#include "kestrel/util/text.h"

namespace devcloud {

namespace {

// Builds the place named in error messages: ("updates", 3) gives "updates[3]".
std::string where(const char* section, size_t index) {
  return std::string(section) + "[" + std::to_string(index) + "]";
}

// An absent or null member yields a shared static null value, so a missing section is handled like
// an empty one; the static keeps the returned reference valid after the call. A member of any
// other type than the expected one throws.
const Json& member(const Json& doc, const char* name, Json::value_t type) {
  static const Json kNull;
  auto it = doc.find(name);
  if (it == doc.end() || it->is_null()) return kNull;
  if (it->type() != type) {
    throw SeedError(std::string("\"") + name + "\" has the wrong type");
  }
  return *it;
}

// Refuses absence, non-text values and text that kestrel::is_blank rejects.
std::string required_text(const Json& item, const char* name, const std::string& place) {
  auto it = item.find(name);
  if (it == item.end() || !it->is_string() || kestrel::is_blank(it->get<std::string>())) {
    throw SeedError(place + ": \"" + name + "\" must be a non-empty text");
  }
  return it->get<std::string>();
}

// Absent or null yields the fallback, and a present value must be text; an empty text is returned
// as it is rather than replaced by the fallback.
std::string optional_text(const Json& item, const char* name, const std::string& place,
                          std::string fallback = {}) {
  auto it = item.find(name);
  if (it == item.end() || it->is_null()) return fallback;
  if (!it->is_string()) throw SeedError(place + ": \"" + name + "\" must be a text");
  return it->get<std::string>();
}

// Only the values are checked; the keys (phones or device ids) are taken as given.
void check_documents(const Json& docs, const char* section) {
  for (const auto& [key, doc] : docs.items()) {
    if (!doc.is_object()) {
      throw SeedError(std::string(section) + "." + key + " must be an object");
    }
  }
}

// Installer names end up in a URL path and are looked up by exact match; keep them
// to a plain file name.
bool is_plain_file_name(std::string_view name) {
  // "." and ".." consist only of allowed characters yet name folders, so they are refused
  // separately. "x-1.2.deb" passes, while "a/b.deb" fails on the slash.
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

Installer parse_update(const Json& item, size_t index, const std::filesystem::path& base_dir) {
  std::string place = where("updates", index);
  if (!item.is_object()) throw SeedError(place + " must be an object");
  Installer in;
  in.platform = required_text(item, "platform", place);
  if (in.platform != "windows" && in.platform != "macos" && in.platform != "linux") {
    throw SeedError(place + ": \"platform\" must be \"windows\", \"macos\" or \"linux\"");
  }
  in.version = required_text(item, "version", place);
  in.update_type = optional_text(item, "update_type", place, "normal");
  in.release_notes = optional_text(item, "release_notes", place);
  // The default name comes from platform and version: macos with version 1.3.0 gives a name ending
  // in "-macos-1.3.0.dmg". It must still pass is_plain_file_name, so a version containing a space
  // is refused here.
  const std::string extension = in.platform == "windows" ? ".exe"
                                : in.platform == "linux" ? ".deb"
                                                         : ".dmg";
  in.file_name = optional_text(item, "file_name", place,
                               "vantor-" + in.platform + "-" + in.version + extension);
  if (!is_plain_file_name(in.file_name)) {
    throw SeedError(place + ": \"file_name\" must be a plain file name (letters, digits, . - _)");
  }
  // Presence is tested with contains, so a null "content" still counts as given and, through
  // optional_text, yields empty installer bytes.
  bool has_content = item.contains("content");
  bool has_file = item.contains("file");
  if (has_content == has_file) {
    throw SeedError(place + ": give exactly one of \"content\" and \"file\"");
  }
  if (has_content) {
    in.bytes = optional_text(item, "content", place);
  } else {
    auto path = std::filesystem::path(required_text(item, "file", place));
    // Relative paths are resolved against base_dir, which load_seed_file sets to the seed file's
    // folder.
    if (path.is_relative()) path = base_dir / path;
    auto bytes = kestrel::read_text_file(path);
    if (!bytes) throw SeedError(place + ": cannot read " + path.string());
    in.bytes = std::move(*bytes);
  }
  in.sha256 = sha256_hex(in.bytes);
  return in;
}

}  // namespace

// EVP_Digest writes the 32 bytes of SHA-256 into a buffer sized for any digest. Each byte becomes
// two lower-case hex digits, high half first, giving 64 characters.
std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    throw SeedError("SHA-256 failed");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

Seed parse_seed(const Json& doc, const std::filesystem::path& base_dir) {
  if (!doc.is_object()) throw SeedError("the seed must be a JSON object");
  Seed seed;
  const Json& users = member(doc, "users", Json::value_t::array);
  for (size_t i = 0; i < users.size(); ++i) {
    const Json& u = users[i];
    std::string place = where("users", i);
    if (!u.is_object()) throw SeedError(place + " must be an object");
    Json user = Json::object();
    user["phone"] = required_text(u, "phone", place);
    user["name"] = required_text(u, "name", place);
    user["position"] = optional_text(u, "position", place);
    auto department = u.find("department");
    // Department may be absent, null or text; absent and null both become JSON null in the user
    // object.
    if (department != u.end() && !department->is_null() && !department->is_string()) {
      throw SeedError(place + ": \"department\" must be a text or null");
    }
    user["department"] = department == u.end() ? Json() : *department;
    seed.users.push_back(std::move(user));
  }
  const Json& devices = member(doc, "devices", Json::value_t::array);
  for (size_t i = 0; i < devices.size(); ++i) {
    const Json& d = devices[i];
    std::string place = where("devices", i);
    if (!d.is_object()) throw SeedError(place + " must be an object");
    Json device = Json::object();
    device["phone"] = required_text(d, "phone", place);
    device["device_id"] = required_text(d, "device_id", place);
    device["device_name"] = optional_text(d, "device_name", place);
    device["device_type"] = optional_text(d, "device_type", place);
    device["mac_address"] = optional_text(d, "mac_address", place);
    device["hostname"] = optional_text(d, "hostname", place);
    seed.devices.push_back(std::move(device));
  }
  // member already threw for a wrong type, so is_object is false here only for a missing or null
  // section, which leaves the Seed's empty default.
  if (const Json& s = member(doc, "settings", Json::value_t::object); s.is_object()) {
    seed.settings = s;
  }
  if (const Json& s = member(doc, "user_settings", Json::value_t::object); s.is_object()) {
    check_documents(s, "user_settings");
    seed.user_settings = s;
  }
  if (const Json& s = member(doc, "device_settings", Json::value_t::object); s.is_object()) {
    check_documents(s, "device_settings");
    seed.device_settings = s;
  }
  // Keys must be non-blank text and are kept as written, without trimming.
  const Json& keys = member(doc, "model_keys", Json::value_t::array);
  for (size_t i = 0; i < keys.size(); ++i) {
    if (!keys[i].is_string() || kestrel::is_blank(keys[i].get<std::string>())) {
      throw SeedError(where("model_keys", i) + " must be a non-empty text");
    }
    seed.model_keys.push_back(keys[i].get<std::string>());
  }
  const Json& updates = member(doc, "updates", Json::value_t::array);
  for (size_t i = 0; i < updates.size(); ++i) {
    seed.updates.push_back(parse_update(updates[i], i, base_dir));
    // Each new update is compared with all earlier ones. CloudService::installer returns the first
    // match by name, so a repeated name would leave the later installer unreachable.
    for (size_t j = 0; j < i; ++j) {
      if (seed.updates[j].file_name == seed.updates[i].file_name) {
        throw SeedError(where("updates", i) + ": file name " + seed.updates[i].file_name +
                        " is used twice");
      }
    }
  }
  return seed;
}

Seed load_seed_file(const std::filesystem::path& path) {
  auto text = kestrel::read_text_file(path);
  if (!text) throw SeedError("cannot read seed file " + path.string());
  auto doc = kestrel::parse_json(*text);
  if (!doc) throw SeedError("seed file " + path.string() + " is not valid JSON");
  // The inner message gains the file path as a prefix, giving for example "<path>: users[0]: ...".
  try {
    return parse_seed(*doc, path.parent_path());
  } catch (const SeedError& e) {
    throw SeedError(path.string() + ": " + e.what());
  }
}

}  // namespace devcloud
