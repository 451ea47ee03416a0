#pragma once
// Where the program keeps its files: the read-mostly resource folder, the writable
// per-user data folder and the folder of integrations.json. Computed once at start.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "kestrel/native/os.h"

namespace kestrel {

// Development: run from the build tree of a source checkout. Packaged: what
// `cmake --install` lays out (executable plus a resource directory).
enum class Layout { Development, Packaged };

// The layout this binary was built for (KESTREL_PACKAGED).
Layout build_layout();

// Name of the entry script that marks the resource folder in the development layout.
inline constexpr const char* ENTRY_SCRIPT_NAME = "Kestrel_Assistant";

struct AppPaths {
  std::filesystem::path program_root;  // holds webui/dist
  std::filesystem::path base_dir;      // resource folder: assets/, start-at-login working folder
  std::filesystem::path data_dir;      // writable per-user folder
  std::filesystem::path log_dir;       // data_dir/log
  std::filesystem::path config_path;   // data_dir/config.json
  std::filesystem::path integrations_path;
  std::filesystem::path user_config_file;  // data_dir/user_config.json
  std::filesystem::path device_id_file;    // data_dir/.device_id
  std::filesystem::path device_seed_file;  // data_dir/.device_seed
  std::filesystem::path legacy_data_dir;   // ~/.vantor_activity

  std::filesystem::path source_entry_script_path() const { return base_dir / ENTRY_SCRIPT_NAME; }
  std::filesystem::path idle_buffer_path() const { return data_dir / "idle_buffer.json"; }
  // The last cloud settings document, for a start while the cloud cannot be reached.
  std::filesystem::path settings_cache_path() const { return data_dir / "settings_cache.json"; }
  std::filesystem::path recording_pause_path() const { return data_dir / "recording_pause.json"; }
  // Activity records waiting for the cloud (SQLite, with its -wal and -shm companions).
  std::filesystem::path outbox_path() const { return data_dir / "activity_outbox.db"; }
  std::filesystem::path update_state_path() const { return data_dir / "update_state.json"; }
  // The windows that are never captured (privacy rules).
  std::filesystem::path privacy_rules_path() const { return data_dir / "privacy_rules.json"; }
  std::filesystem::path updates_dir() const { return data_dir / "updates"; }
  std::filesystem::path assets_dir() const { return base_dir / "assets"; }
};

// Environment lookup: the value of a variable, nullopt when unset.
using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;
EnvLookup process_env();

struct PathInputs {
  Layout layout = Layout::Development;
  Os os = Os::Other;
  std::filesystem::path executable;  // absolute path of the running program
  std::filesystem::path home;        // the user's home folder
  EnvLookup env;                     // may be empty: nothing is set
  // Packaged: the resource directory provided by the packaging, when there is one.
  std::optional<std::filesystem::path> resource_dir;
  // Development: the root of the source checkout.
  std::filesystem::path source_root;
};

// The folder rules. Looks at the file system only to test for `assets` and the entry
// script; creates nothing.
AppPaths compute_app_paths(const PathInputs& in);

// Inputs of this process: /proc/self/exe, $HOME, the installed share folder and
// KESTREL_SOURCE_ROOT.
PathInputs this_process_path_inputs();

// Creates the data folder with any missing parents. Throws std::filesystem::filesystem_error
// when that is impossible (the program cannot start then).
void create_data_dir(const AppPaths& paths);

}  // namespace kestrel
