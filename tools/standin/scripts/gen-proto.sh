#!/usr/bin/env bash
# Regenerates the TypeScript of proto/quorvin/v1/envelope.proto for the stand-in
# and for the web interface, with the buf CLI and protoc-gen-es from this package's
# node_modules (run `npm ci` in tools/standin first).
#   scripts/gen-proto.sh          write both copies
#   scripts/gen-proto.sh --check  fail when a committed copy differs from a fresh one
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
repo="$(cd "$here/../.." && pwd)"
bin="$here/node_modules/.bin"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT

template='{"version":"v2","plugins":[{"local":"'"$bin"'/protoc-gen-es","out":"'"$out"'","opt":["target=ts"]}]}'
(cd "$repo/proto" && "$bin/buf" generate --template "$template" .)

status=0
for dest in "$here/src/gen" "$repo/web/service/gen"; do
  if [[ "${1:-}" == "--check" ]]; then
    if ! diff -r "$out" "$dest" >/dev/null 2>&1; then
      echo "out of date: $dest (run tools/standin/scripts/gen-proto.sh)" >&2
      status=1
    fi
  else
    rm -rf "$dest"
    mkdir -p "$dest"
    cp -R "$out"/. "$dest"/
  fi
done
exit $status
