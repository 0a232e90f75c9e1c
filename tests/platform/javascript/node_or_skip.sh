#!/usr/bin/env bash
# Runs node with the arguments given; where node is missing, says so and exits 77, which CTest
# reports as skipped.
if ! command -v node >/dev/null 2>&1; then
  echo "node is not installed: skipped"
  exit 77
fi
exec node "$@"
