// devcloud: the local cloud service and model stub as a program.
//   devcloud [--port N] [--db FILE] [--seed FILE | --no-seed] [--host ADDR]
//            [--max-body-mb N] [--verbose]
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "devcloud/server.h"
#include "kestrel/util/convert.h"
#include "kestrel/util/error_text.h"

namespace {

constexpr int kDefaultPort = 8765;

void usage(std::FILE* out) {
  std::fprintf(out,
               "usage: devcloud [--port N] [--db FILE] [--seed FILE | --no-seed] [--host ADDR]\n"
               "                [--max-body-mb N] [--verbose]\n"
               "  --port N         port to listen on (default %d, 0 = any free port)\n"
               "  --db FILE        SQLite database (default .devcloud/devcloud.db under the\n"
               "                   current folder; :memory: keeps nothing)\n"
               "  --seed FILE      users, devices, settings and updates to set up (default\n"
               "                   the seed.json beside the devcloud sources)\n"
               "  --no-seed        start without a seed\n"
               "  --host ADDR      address to bind (default 127.0.0.1; anything else exposes\n"
               "                   a service without login to the network)\n"
               "  --max-body-mb N  largest request body accepted (default 64)\n"
               "  --verbose        print one line per request\n",
               kDefaultPort);
}

}  // namespace

int main(int argc, char** argv) {
  devcloud::ServerOptions options;
  options.port = kDefaultPort;
  std::string db_path;
  // The default seed lies in the source tree, found through the KESTREL_SOURCE_ROOT macro given at
  // compile time.
  std::filesystem::path seed_path =
      std::filesystem::path(KESTREL_SOURCE_ROOT) / "tools" / "devcloud" / "seed.json";
  bool use_seed = true;
  // Separates an explicit --seed from the default: a named file is always loaded, while the
  // default is loaded only when it exists.
  bool seed_given = false;

  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Consumes the next argument as this option's value, and exits with status 2 when the option
    // is the last argument.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "devcloud: %s needs a value\n", arg.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    // Reads the value as decimal text and exits with status 2 unless it lies within lo..hi.
    auto number = [&](long long lo, long long hi) {
      std::string text = value();
      auto n = kestrel::parse_int_text(text);
      if (!n || *n < lo || *n > hi) {
        std::fprintf(stderr, "devcloud: %s: %s is not a number from %lld to %lld\n", arg.c_str(),
                     text.c_str(), lo, hi);
        std::exit(2);
      }
      return *n;
    };
    if (arg == "--port") {
      options.port = static_cast<int>(number(0, 65535));
    } else if (arg == "--db") {
      db_path = value();
    } else if (arg == "--seed") {
      seed_path = value();
      seed_given = true;
    } else if (arg == "--no-seed") {
      use_seed = false;
    } else if (arg == "--host") {
      options.host = value();
    } else if (arg == "--max-body-mb") {
      // Megabytes become bytes by shifting 20 bits, so 64 gives 67108864; the 4096 ceiling keeps
      // the result at most 4 GiB.
      options.max_body_bytes = static_cast<size_t>(number(1, 4096)) << 20;
    } else if (arg == "--verbose") {
      options.log_requests = true;
    } else if (arg == "--help" || arg == "-h") {
      usage(stdout);
      return 0;
    } else {
      std::fprintf(stderr, "devcloud: unknown option %s\n", arg.c_str());
      usage(stderr);
      return 2;
    }
  }

  try {
    // Without --db, the database goes to .devcloud/devcloud.db relative to the working folder. The
    // folder is created first, since SQLite does not create directories.
    if (db_path.empty()) {
      std::filesystem::create_directories(".devcloud");
      db_path = (std::filesystem::path(".devcloud") / "devcloud.db").string();
    }
    options.db_path = db_path;
    // --no-seed overrides --seed whichever comes first on the command line.
    if (use_seed && (seed_given || std::filesystem::exists(seed_path))) {
      options.seed = devcloud::load_seed_file(seed_path);
    }

    // The signals are taken by sigwait below, not by a handler: block them before any
    // thread starts so that every thread inherits the mask.
    sigset_t signals;
    // If a thread were left unblocked, SIGINT could be delivered to it, and the default action
    // would end the process without server.stop().
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    devcloud::Server server(options);
    server.start();
    if (options.host != "127.0.0.1" && options.host != "localhost" && options.host != "::1") {
      std::printf("devcloud: warning: listening on %s, reachable from other computers\n",
                  options.host.c_str());
    }
    std::printf("devcloud listening on %s\n", server.base_url().c_str());
    std::printf("devcloud: cloud api %s, model stub %s, database %s, seed %s\n",
                server.api_base().c_str(), server.model_endpoint().c_str(), db_path.c_str(),
                options.seed ? seed_path.string().c_str() : "(none)");
    // Flushed so that a parent process reading through a pipe sees the address at once; stdout to
    // a pipe is fully buffered.
    std::fflush(stdout);

    int signal_number = 0;
    // Blocks the main thread until SIGINT or SIGTERM arrives.
    sigwait(&signals, &signal_number);
    std::printf("devcloud: stopping\n");
    std::fflush(stdout);
    server.stop();
    return 0;
  } catch (const std::exception& e) {
    // Failures after option parsing, such as seed loading or server start, end here with status 1;
    // option errors have already exited with 2.
    std::fprintf(stderr, "devcloud: %s\n", kestrel::error_text(e).c_str());
    return 1;
  }
}
