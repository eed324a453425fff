# shellcheck shell=bash
# Sourced by the test and fetch scripts: the reader of scripts/manifest.json (pinned host
# releases, suite groups, legs), the npm ci guard, stages and their summary, and fetching a host
# release into the cache.
#
#   source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
#
# The manifest is read with this machine's node; NODE_OPTIONS is left out so that a preload meant
# for an emulated node (test/arm64/exec-path.js) never reaches it.

LIB_REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
MANIFEST=$LIB_REPO/scripts/manifest.json

# manifest KEY...: the value at that path, a list one item a line; fails on a missing key.
manifest() {
  env -u NODE_OPTIONS node -e '
    const [file, ...keys] = process.argv.slice(1);
    let v = require(file);
    for (const k of keys) v = v === null || v === undefined ? undefined : v[k];
    if (v === undefined) {
      console.error(`manifest: no ${keys.join(".")} in ${file}`);
      process.exit(1);
    }
    for (const x of Array.isArray(v) ? v : [v]) console.log(typeof x === "object" ? JSON.stringify(x) : String(x));
  ' "$MANIFEST" "$@"
}

# manifest_array NAME KEY...: the list at that path into the array NAME.
# Its locals carry prefixes: a name reference to a caller's "lines" must not find a local first.
manifest_array() {
  local __manifest_lines
  __manifest_lines=$(manifest "${@:2}") || return 1
  local -n __manifest_into=$1
  __manifest_into=()
  [ -z "$__manifest_lines" ] || mapfile -t __manifest_into <<<"$__manifest_lines"
}

# suites NAME GROUP: the files of a suite group into the array NAME, its "@group" entries
# expanded and its patterns matched against the repository (the caller's working directory).
# Prefixed locals, as in manifest_array.
suites() {
  local __suites_lines __suites_pattern
  __suites_lines=$(env -u NODE_OPTIONS node -e '
    const [file, group] = process.argv.slice(1);
    const groups = require(file).suites;
    const out = [];
    const walk = (name, seen) => {
      if (!groups[name] || seen.includes(name)) {
        console.error(`manifest: no suite group ${name} (or a loop through it) in ${file}`);
        process.exit(1);
      }
      for (const entry of groups[name]) {
        if (entry.startsWith("@")) walk(entry.slice(1), [...seen, name]);
        else out.push(entry);
      }
    };
    walk(group, []);
    console.log(out.join("\n"));
  ' "$MANIFEST" "$2") || return 1
  local -n __suites_into=$1
  __suites_into=()
  while IFS= read -r __suites_pattern; do
    # Unquoted on purpose: a pattern becomes the files it names.
    # shellcheck disable=SC2206
    __suites_into+=($__suites_pattern)
  done <<<"$__suites_lines"
}

# The Node-API headers come with the dev dependencies; a tree that has them is not reinstalled.
ensure_node_modules() {
  [ -f node_modules/node-api-headers/include/node_api.h ] || npm ci --no-audit --no-fund >/dev/null
}

elapsed() { echo "$(($(date +%s) - $1))s"; }

# stage NAME COMMAND...: runs one step of a leg; a failure is recorded and the leg goes on.
STAGE_TIMES=()
STAGE_FAILED=()
stage() {
  local name=$1 t0 status=0
  shift
  t0=$(date +%s)
  echo "== $name"
  "$@" || status=$?
  if [ "$status" -eq 0 ]; then
    STAGE_TIMES+=("$name $(elapsed "$t0")")
  else
    echo "== $name: FAILED (status $status)"
    STAGE_FAILED+=("$name")
    STAGE_TIMES+=("$name $(elapsed "$t0") (failed)")
  fi
  return 0
}

# stage_failed WHAT: a failure outside a stage (a host that could not be fetched).
stage_failed() { STAGE_FAILED+=("$1"); }

# stages_summary LABEL START: the stages' times and the leg's wall time; fails when a stage did.
stages_summary() {
  local label=$1 t
  echo "== $label: $(for t in "${STAGE_TIMES[@]}"; do printf '%s; ' "$t"; done)wall time $(elapsed "$2")"
  if [ ${#STAGE_FAILED[@]} -gt 0 ]; then
    echo "$label FAILED: ${STAGE_FAILED[*]}" >&2
    return 1
  fi
}

# latest_of LINE [PLATFORM]: the newest release of a Node line, as the registry lists it now.
# Prereleases never match a bare major. Asked from a scratch folder so that no project setting
# of npm is involved.
latest_of() (
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
  package=$(manifest hosts node package) || exit 1
  cd "$scratch" && npm view "${package//\{platform\}/${2:-linux-x64}}@$1" version --json --loglevel=error |
    tr -d '[]", ' | grep -E "^$1\.[0-9]+\.[0-9]+$" | sort -V | tail -n 1
)

# fetch_host KIND VERSION [PLATFORM]: prints the path of the binary of that release of a host
# (node, bun, deno; PLATFORM linux-x64 by default, or another the manifest names for it), fetched
# from its registry package into $TAMBERLIN_CACHE (default <repo>/.cache/node) once. One folder
# per release (linux-x64-22.24.0/, bun-linux-x64-1.5.0/), made whole or not at all. The packages
# are only packed and unpacked, never installed, so they never become dependencies.
fetch_host() (
  set -euo pipefail
  kind=$1 version=${2#v} platform=${3:-linux-x64}
  [[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || { echo "fetch: not a release version: $2" >&2; exit 2; }
  package=$(manifest hosts "$kind" package) || exit 2
  package=${package//\{platform\}/$platform}
  exe=$(manifest hosts "$kind" exe "$platform" 2>/dev/null) || { echo "fetch: no $kind for $platform" >&2; exit 2; }
  cache=${TAMBERLIN_CACHE:-$LIB_REPO/.cache/node}
  folder=$platform-$version
  [ "$kind" = node ] || folder=$kind-$folder
  dest=$cache/$folder

  if [ -f "$dest/$exe" ]; then
    echo "$dest/$exe"
    exit 0
  fi

  mkdir -p "$cache"
  # Unpacked beside the final folder and moved in at the end, so an interrupted fetch never
  # leaves a folder that looks complete, and two fetches racing each other both end well.
  work=$(mktemp -d "$cache/.fetch-$folder.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  mkdir "$work/pack" "$work/unpacked"
  # Packed from inside the scratch folder so that no project file or npm setting is involved;
  # npm's chatter goes to a log shown only when it fails.
  if ! (cd "$work/pack" && npm pack "$package@$version" --pack-destination "$work/pack" \
          --loglevel=error >"$work/npm.log" 2>&1); then
    echo "fetch: npm pack $package@$version failed:" >&2
    cat "$work/npm.log" >&2
    exit 1
  fi
  shopt -s nullglob
  tarballs=("$work"/pack/*.tgz)
  shopt -u nullglob
  if [ ${#tarballs[@]} -ne 1 ]; then
    echo "fetch: expected one tarball from npm pack, found ${#tarballs[@]}" >&2
    exit 1
  fi
  tar -xzf "${tarballs[0]}" -C "$work/unpacked"
  if [ ! -f "$work/unpacked/package/$exe" ]; then
    echo "fetch: $package@$version has no $exe" >&2
    exit 1
  fi
  chmod +x "$work/unpacked/package/$exe"
  if ! mv -T "$work/unpacked/package" "$dest" 2>/dev/null; then
    # Another fetch got there first; its copy is as good as ours.
    [ -f "$dest/$exe" ] || { echo "fetch: cannot create $dest" >&2; exit 1; }
  fi
  echo "$dest/$exe"
)

# host_test KIND BINARY FILE...: a host other than node runs node:test files with its own
# runner, as the manifest says: its arguments, the prefix its paths need, its environment
# (bun test takes paths, not bare names, as files to run; Deno takes the CommonJS test files
# only when told to look for CommonJS).
host_test() {
  local kind=$1 binary=$2 prefix
  shift 2
  local -a test_args test_env
  manifest_array test_args hosts "$kind" test || return 1
  manifest_array test_env hosts "$kind" env || return 1
  prefix=$(manifest hosts "$kind" paths) || return 1
  env "${test_env[@]}" "$binary" "${test_args[@]}" "${@/#/$prefix}"
}
