# As root, runs the script that sources this again in a network namespace of
# its own, with only a loopback, so that port 3000 and the clusters' ports are
# never another program's. Sourced first, before the script changes directory:
#   source "$(dirname "$0")/lib/netns.sh"
if [[ -z ${BENCH_NETNS:-} && $(id -u) == 0 ]] && unshare --net true 2>/dev/null; then
  export BENCH_NETNS=1
  exec unshare --net -- bash -c 'ip link set lo up && exec "$@"' bash "$0" "$@"
fi
