# Sourced by the bench scripts, with bench_name set: a scratch directory
# $root on a RAM file system (as zephyrix-sim makes its own sandboxes: the
# controller rewrites the board's files hundreds of times a simulated second),
# removed at exit together with the background processes listed in pids, and
# free_port, a TCP port on 127.0.0.1 that nothing listens on.
parent=${TMPDIR:-/dev/shm}
[[ -d $parent && -w $parent ]] || parent=/tmp
root=$(mktemp -d "$parent/zephyrix-$bench_name-XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$root"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
