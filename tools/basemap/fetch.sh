#!/usr/bin/env bash
# Fetches the offline base map shipped in resources/map/: Natural Earth 4.1.0 countries (public
# domain) as TopoJSON from the npm package world-atlas 2.0.2 (ISC licence, (c) Mike Bostock).
# The files are copied unchanged, with the package's LICENSE, after their SHA-256 sums are checked;
# a package whose files differ is refused and nothing is copied.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

cd "$scratch"
npm pack --silent world-atlas@2.0.2 >/dev/null
tar xzf world-atlas-2.0.2.tgz

sha256sum --check --strict <<'SUMS'
2516c915867c7baf18ddec727aec46c315541a07cfb3d79a6559b05d5e94eee8  package/countries-110m.json
04342cdc1e3016bcd7db1630de95684d67b79fe3c8c460321e87aef469502394  package/countries-50m.json
SUMS

mkdir -p "$root/resources/map"
cp package/countries-110m.json package/countries-50m.json package/LICENSE "$root/resources/map/"
echo "resources/map/ updated from world-atlas 2.0.2"
