#!/usr/bin/env bash
# Sets up the machine, builds the program and starts it against the local cloud service.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/setup.sh
cmake --preset dev
cmake --build --preset dev
exec ./build/dev/Kestrel_Assistant "$@"
