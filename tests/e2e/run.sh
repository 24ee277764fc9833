#!/usr/bin/env bash
# End-to-end tests: the real program on throwaway X displays.
set -euo pipefail
cd "$(dirname "$0")"
exec python3 -m unittest discover -v -s . -p "test_*.py"
