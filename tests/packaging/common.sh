# Shared by the packaging tests (sourced): skipping, failing, and a private mount namespace in which /run is
# an empty tmpfs, so that a test can make "systemd runs" true or false without touching the machine.

# CTest counts this exit status as a skip (SKIP_RETURN_CODE).
skip() {
  echo "SKIP: $*"
  exit 77
}
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
expect_equal() {
  [ "$2" = "$3" ] || fail "$1: expected '$3', got '$2'"
}

# Runs this script again inside a private mount namespace with a fresh /run; returns there, never here.
enter_private_namespace() {
  if [ -n "${VORLYN_PACKAGING_NAMESPACE:-}" ]; then
    mount -t tmpfs -o mode=0755 tmpfs /run || fail "cannot mount a tmpfs on /run in the private namespace"
    return
  fi
  [ "$(id -u)" -eq 0 ] || skip "needs root (a private mount namespace, files owned by root)"
  command -v unshare >/dev/null || skip "unshare is missing (Debian: util-linux)"
  unshare --mount --propagation private true 2>/dev/null || skip "no private mount namespace can be made here"
  VORLYN_PACKAGING_NAMESPACE=1 exec unshare --mount --propagation private sh "$0" "$@"
}

# A systemctl in folder $1, put first on PATH, that only writes its arguments, one call a line, to $2 (and
# fails for the verbs named in $VORLYN_SYSTEMCTL_FAILS).
install_recording_systemctl() {
  mkdir -p "$1"
  cat >"$1/systemctl" <<SCRIPT
#!/bin/sh
echo "\$*" >>"$2"
case " \${VORLYN_SYSTEMCTL_FAILS:-} " in *" \$1 "*) exit 1 ;; esac
exit 0
SCRIPT
  chmod 0755 "$1/systemctl"
  : >"$2"
  PATH=$1:$PATH
  export PATH
}
