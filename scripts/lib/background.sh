# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by the measuring scripts (bench.sh, soak.sh): a scratch folder and
# the processes they start in the background, all gone when the script exits,
# and a kx53-site started among them.

# Makes $scratch, a folder named after $1; it and every process whose pid is
# added to the array pids are removed when the script exits.
make_scratch() {
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
  pids=()
  trap cleanup_background EXIT
}

cleanup_background() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$scratch"
}

# start_site VAR SITE_BINARY [OPTION...]: starts a kx53-site with the options
# and stores its host:port, read from its first line, in the variable VAR.
# Call it in the script's own shell, not in a $(...) subshell, so that the
# cleanup knows the process.
start_site() {
  local var=$1 bin=$2
  shift 2
  local log="$scratch/site${#pids[@]}.log"
  "$bin" "$@" >"$log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do
    grep -q 'listening on' "$log" 2>/dev/null && break
    sleep 0.05
  done
  local port
  port=$(sed -nE '1s#.*:([0-9]+)/.*#\1#p' "$log")
  [ -n "$port" ] || { echo "$(basename "$0"): kx53-site did not start: $(cat "$log")" >&2; exit 1; }
  printf -v "$var" '127.0.0.1:%s' "$port"
}
