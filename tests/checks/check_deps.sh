#!/usr/bin/env bash
# The package lists of scripts/deps on a machine that ran "scripts/deps test":
# every package named is installed (a virtual name never is, so it would be
# asked for on every run), each list names a package once and holds the one
# before it, the run list holds nothing only the tests need, and with
# everything present neither purpose calls sudo or apt.
# Usage: check_deps.sh SOURCE_DIR
set -euo pipefail
deps="$1/scripts/deps"
status=0
fail() {
  echo "FAIL: $*" >&2
  status=1
}

run=$("$deps" --list run)
package=$("$deps" --list package)
test=$("$deps" --list test)

for purpose in run package test; do
  list=${!purpose}
  [ -n "$list" ] || fail "the $purpose list is empty"
  twice=$(printf '%s\n' "$list" | sort | uniq -d)
  [ -z "$twice" ] || fail "the $purpose list names more than once: $twice"
done
# Each purpose needs what the one before needs.
outside=$(comm -23 <(printf '%s\n' "$run" | sort) <(printf '%s\n' "$package" | sort))
[ -z "$outside" ] || fail "in the run list but not the package list: $outside"
outside=$(comm -23 <(printf '%s\n' "$package" | sort) <(printf '%s\n' "$test" | sort))
[ -z "$outside" ] || fail "in the package list but not the test list: $outside"

for p in $test; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    fail "$p is not installed (a virtual package name? scripts/deps test installs every real one)"
  fi
done

# What only building or running the tests needs: none of it belongs to the
# run list, all of it to the test list.
test_only=(
  libgtest-dev libgmock-dev libbenchmark-dev googletest libcpp-httplib-dev libsqlite3-dev
  xvfb openbox xdotool pulseaudio espeak-ng gnome-keyring dbus trayer at-spi2-core
  wine64 g++-mingw-w64-x86-64-posix postgresql postgresql-client
  dpkg-dev lintian desktop-file-utils
)
for p in "${test_only[@]}"; do
  if printf '%s\n' "$run" | grep -qx -- "$p"; then
    fail "the run list has $p, which only the tests or the Debian package need"
  fi
  printf '%s\n' "$test" | grep -qx -- "$p" || fail "the test list lacks $p"
done

# Everything is present: no purpose may ask for anything. (Not tried when
# something is missing: the script would then go on to install it.)
[ "$status" -eq 0 ] || exit "$status"
stubs=$(mktemp -d)
trap 'rm -rf "$stubs"' EXIT
for tool in sudo apt-get apt; do
  printf '#!/bin/sh\necho "%s $*" >>"%s/called"\nexit 1\n' "$tool" "$stubs" >"$stubs/$tool"
  chmod 755 "$stubs/$tool"
done
for purpose in run test; do
  if ! output=$(PATH="$stubs:$PATH" "$deps" "$purpose" 2>&1); then
    fail "scripts/deps $purpose failed with everything installed: $output"
  fi
  if [ -f "$stubs/called" ]; then
    fail "scripts/deps $purpose called $(cat "$stubs/called")"
    rm -f "$stubs/called"
  fi
done

[ "$status" -eq 0 ] && echo "scripts/deps: $(printf '%s\n' "$run" | wc -l) run, $(printf '%s\n' "$test" | wc -l) test packages, all installed"
exit "$status"
