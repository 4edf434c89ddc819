#!/usr/bin/env bash
# Runs the Secret Service tests and a password sign-in through
# `tovali-dev invoke` inside a private D-Bus session with its own
# gnome-keyring: home, keyrings and runtime folder live in a scratch folder,
# so the user's own keyring is never touched.
#   secret_service.sh ACCOUNT_TESTS TOVALI_DEV STUB_ACCOUNT
set -euo pipefail

if [ "${1:-}" != "--inside" ]; then
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
  mkdir -p "$scratch/home" "$scratch/run"
  chmod 700 "$scratch/run"
  export HOME=$scratch/home XDG_RUNTIME_DIR=$scratch/run XDG_DATA_HOME=$scratch/home/.local/share
  export XDG_CONFIG_HOME=$scratch/home/.config SCRATCH=$scratch
  unset DBUS_SESSION_BUS_ADDRESS
  dbus-run-session -- bash "$0" --inside "$@" 2> >(grep -v "Failed to set fd limit" >&2)
  exit $?
fi
shift
tests=$1 dev=$2 stub=$3

# An unlocked login keyring; the password only guards this scratch keyring.
printf 'scratch-keyring' | gnome-keyring-daemon --unlock --components=secrets >/dev/null

# gtest passes a filter that meets no test, and a test that skips: every
# test the filter lists must run here and pass.
filter='SecretService*'
listed=$("$tests" --gtest_filter="$filter" --gtest_list_tests | grep -c '^  ' || true)
[ "$listed" -gt 0 ] || { echo "no test of $tests matches $filter"; exit 1; }
set +e
ran=$(TOVALI_PRIVATE_KEYRING=1 "$tests" --gtest_filter="$filter" --gtest_brief=1 2>&1)
code=$?
set -e
echo "$ran"
[ "$code" = 0 ] || { echo "the $filter tests failed (exit $code)"; exit 1; }
grep -qE "^\[  PASSED  \] $listed tests?\.\$" <<<"$ran" || { echo "not all $listed $filter tests passed"; exit 1; }
if grep -q '^\[  SKIPPED \]' <<<"$ran"; then echo "a $filter test skipped inside the private keyring"; exit 1; fi

# A password sign-in through the development tool against the stub service.
coproc STUB { exec "$stub"; }
read -r line <&"${STUB[0]}"
url=${line#TOVALI_STUB_URL=}
[ "$url" != "$line" ] || { echo "stub did not start: $line"; exit 1; }
printf '{"ACCOUNT_BASE_URL":"%s","ACCOUNT_PUBLISHABLE_KEY":"sb_publishable_0123456789abcdefghijklmnopqrstu"}' "$url" \
  > "$SCRATCH/config.json"
data=$SCRATCH/data
out=$("$dev" invoke --config "$SCRATCH/config.json" --data-dir "$data" account_sign_in \
  '{"email":" Ann@Example.com ","password":"right-password"}')
echo "$out"
grep -q '"signedIn": true' <<<"$out"
grep -q '"email": "ann@example.com"' <<<"$out"
file=$data/account-session.json
[ -s "$file" ] || { echo "no session file"; exit 1; }
[ "$(stat -c %a "$file")" = 600 ] || { echo "session file mode $(stat -c %a "$file")"; exit 1; }
# No token, no e-mail and no JSON key in clear text.
for needle in refresh-1 eyJ accessToken ann@example.com; do
  if grep -q -- "$needle" "$file"; then echo "session file holds $needle in clear text"; exit 1; fi
done
# A second run reads the sealed session back through the keyring.
again=$("$dev" invoke --config "$SCRATCH/config.json" --data-dir "$data" get_account_status '{}')
grep -q '"signedIn": true' <<<"$again" || { echo "$again"; exit 1; }
# No keyring: no session bus at all, then a running bus that has no Secret
# Service and cannot start one (a bus of its own, with no service files).
# Each sign-in says there is no keyring, writes no session file, and the
# session the service issued is logged out again.
cat >"$SCRATCH/bare-bus.conf" <<'CONF'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
mkdir -p "$SCRATCH/norun"
# node, which the tests need anyway: curl is not among the test tools.
requests() {
  node -e 'fetch(process.argv[1]).then((r) => r.text()).then((t) => process.stdout.write(t), (e) => { console.error(String(e)); process.exit(1); })' \
    "$url/__stub/requests" 2>/dev/null
}
count() { requests | { grep -oF "\"target\":\"$1\"" || true; } | wc -l; }
for how in "no session bus" "a bus without a Secret Service"; do
  bare=$SCRATCH/bare-${how// /-}
  grants=$(count '/auth/v1/token?grant_type=password')
  logouts=$(count '/auth/v1/logout')
  set +e
  if [ "$how" = "no session bus" ]; then
    refused=$(env -u DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR="$SCRATCH/norun" \
      "$dev" invoke --config "$SCRATCH/config.json" --data-dir "$bare" account_sign_in \
      '{"email":"ann@example.com","password":"right-password"}' 2>"$SCRATCH/err")
  else
    refused=$(env -u DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR="$SCRATCH/norun" \
      dbus-run-session --config-file="$SCRATCH/bare-bus.conf" -- \
      "$dev" invoke --config "$SCRATCH/config.json" --data-dir "$bare" account_sign_in \
      '{"email":"ann@example.com","password":"right-password"}' 2>"$SCRATCH/err")
  fi
  code=$?
  set -e
  echo "$how: $refused"
  [ "$code" = 1 ] || { echo "$how: the sign-in exited with $code"; cat "$SCRATCH/err"; exit 1; }
  grep -q 'no desktop keyring (GNOME Keyring or KWallet) is running, so nothing was saved' <<<"$refused" ||
    { echo "$how: not the no-keyring sentence"; exit 1; }
  if grep -q 'org.freedesktop' <<<"$refused"; then echo "$how: D-Bus words in the sentence"; exit 1; fi
  [ ! -e "$bare/account-session.json" ] || { echo "$how: a session file was written"; exit 1; }
  [ "$(count '/auth/v1/token?grant_type=password')" = $((grants + 1)) ] || { echo "$how: not one grant"; exit 1; }
  [ "$(count '/auth/v1/logout')" = $((logouts + 1)) ] || { echo "$how: the issued session was not logged out"; exit 1; }
done
exec {STUB[1]}>&-
wait "$STUB_PID" || true
echo "secret service: ok"
