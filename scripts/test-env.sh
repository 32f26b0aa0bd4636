# Sourced by the test scripts. qelt_test_env TREE: what follows runs with a home, a temporary
# directory and a runtime directory of its own, made afresh in TREE/test-env/, so that the tests
# leave the user's home and /tmp as they were. Left to themselves, the accessibility bus and dconf
# keep sockets and caches in ~/.cache when there is no runtime directory, Qt makes one in /tmp,
# Wine adds menu entries to the home and its server's folder (wine-XXXXXX) to $TMPDIR, and
# mktemp and the tests' own folders go to $TMPDIR too.
qelt_test_env() {
  local env
  env=$(realpath -m "$1/test-env")
  rm -rf "$env"
  mkdir -p "$env/home" "$env/tmp" "$env/run"
  # Qt and libwayland accept only a private runtime directory.
  chmod 700 "$env/run"
  export HOME=$env/home TMPDIR=$env/tmp XDG_RUNTIME_DIR=$env/run
  export XDG_CACHE_HOME=$HOME/.cache XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share \
    XDG_STATE_HOME=$HOME/.local/state
  # The user's session bus leads to the user's dconf and accessibility bus: the tests that want a
  # bus start one of their own.
  unset DBUS_SESSION_BUS_ADDRESS
}
