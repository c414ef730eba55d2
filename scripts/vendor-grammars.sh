#!/usr/bin/env bash
# Re-fetches the pinned tree-sitter grammars from the npm registry, checks each tarball against
# its pinned checksums and copies the generated C sources and licence into third_party/.
# Usage: scripts/vendor-grammars.sh [--check]   (--check: verify only, leave third_party alone)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
check_only=0
[[ ${1:-} == --check ]] && check_only=1

# name version sha256 sha512(base64, as npm's "integrity")
grammars=(
  "tree-sitter-bash 0.23.3 10f4d67f56e07bc6cc34c49afb34e232269c1e0a19933880dfdb5dd738a8fc7d 36cg/GQ2YmIbeiBeqeuh4fBJ6i4kgVouDaqTxqih5ysPag+zHufyIaxMOFeM8CeplwAK/Luj1o5XHqgdAfoCZg=="
  "tree-sitter-powershell 0.25.9 709ca5d7ff1631096968a8780eee37968f4e3344aea0c7688056209e3b785ed5 +qLCFGyWV8b6ZvY7FdF7k8WgdWPEkcNYK2tpjlqAsb3qjbFkjnMhkvcOrojTgr9HfU56tdxaYVFqEYys6BYZnA=="
)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for entry in "${grammars[@]}"; do
  read -r name version sha256 sha512 <<<"$entry"
  tarball="$work/$name-$version.tgz"
  (cd "$work" && npm pack --silent "$name@$version" >/dev/null)
  got256=$(sha256sum "$tarball" | cut -d' ' -f1)
  got512=$(openssl dgst -sha512 -binary "$tarball" | base64 -w0)
  if [[ $got256 != "$sha256" || $got512 != "$sha512" ]]; then
    echo "checksum mismatch for $name@$version" >&2
    exit 1
  fi
  echo "$name@$version: checksums match"
  ((check_only)) && continue

  mkdir -p "$work/$name"
  tar xzf "$tarball" -C "$work/$name"
  src="$work/$name/package"
  grep -q '#define LANGUAGE_VERSION 14' "$src/src/parser.c" || {
    echo "$name@$version is not ABI 14" >&2
    exit 1
  }
  dest="$root/third_party/$name"
  rm -rf "$dest"
  mkdir -p "$dest/src/tree_sitter"
  cp "$src/src/parser.c" "$src/src/scanner.c" "$dest/src/"
  cp "$src/src/tree_sitter/"*.h "$dest/src/tree_sitter/"
  cp "$src/LICENSE" "$dest/LICENSE"
  printf '%s %s\nsha256 %s\nsha512-base64 %s\n' "$name" "$version" "$sha256" "$sha512" >"$dest/VERSION"
done
