#!/usr/bin/env bash
# Runs the Secret Service tests of vokara_tests inside a private session bus: first with a
# fresh, unlocked gnome-keyring (never the user's own), then on a bus with no Secret
# Service at all. Usage: secret_service_test.sh VOKARA_TESTS WORK_DIR
set -uo pipefail
tests=$1 WORK=$2
rm -rf "$WORK" && mkdir -p "$WORK/home" "$WORK/runtime" && chmod 700 "$WORK/runtime"
export HOME="$WORK/home" XDG_DATA_HOME="$WORK/home/.local/share" XDG_RUNTIME_DIR="$WORK/runtime"
unset DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL

with_keyring() {
  # The login keyring is made with this password and left unlocked.
  printf 'vokara-test' | gnome-keyring-daemon --unlock --components=secrets >"$WORK/keyring.env" 2>"$WORK/keyring.log" || return 1
  VOKARA_PRIVATE_SECRET_SERVICE=1 exec "$tests" --gtest_filter='SecretServiceTokenBackend.StoresReplacesAndClearsInTheKeyring'
}
export -f with_keyring
export tests WORK

dbus-run-session -- bash -c with_keyring || { cat "$WORK/keyring.log" >&2; exit 1; }
# No service owns org.freedesktop.secrets on this bus, and none can be activated.
sed 's|<servicedir>.*</servicedir>||; s|<standard_session_servicedirs */>||' /usr/share/dbus-1/session.conf >"$WORK/bare-session.conf"
dbus-run-session --config-file="$WORK/bare-session.conf" -- \
  env VOKARA_BUS_WITHOUT_SECRET_SERVICE=1 "$tests" --gtest_filter='SecretServiceTokenBackend.ABusWithoutASecretServiceFailsInsteadOfHanging'
