#!/usr/bin/env bash
# Installs the Debian package with dpkg, starts the installed murmo through
# the PATH on the test desktop, checks that it runs from /usr/lib/murmo with
# its assets and the system's Manrope, ends it with SIGTERM and removes the
# package again (always, also when a check fails).
# Usage: install_and_run.sh DEB
set -euo pipefail

if [ "$#" -ne 1 ]; then
  echo "usage: $0 DEB" >&2
  exit 2
fi
deb=$1

# Outside the test desktop nothing of the system is touched.
if [ -z "${MURMO_REQUIRE_DESKTOP:-}" ]; then
  echo "SKIP: needs the test desktop (scripts/with-desktop)"
  exit 0
fi
if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
  as_root=(sudo -n)
else
  echo "SKIP: installing a package needs root or sudo without a password"
  exit 0
fi
# Someone's own installation is never replaced (and then removed) by a test.
if dpkg-query -W -f='${Status}' murmo 2>/dev/null | grep -qv 'not-installed'; then
  echo "SKIP: a murmo package is already installed here; remove it first (dpkg -r murmo)"
  exit 0
fi
for path in /usr/lib/murmo /usr/bin/murmo; do
  if [ -e "$path" ] || [ -L "$path" ]; then
    echo "SKIP: $path exists without the murmo package; the test would overwrite it"
    exit 0
  fi
done
[ -f "$deb" ] || { echo "FAIL: no package at $deb" >&2; exit 1; }

work=$(mktemp -d /tmp/murmo-package-run.XXXXXX)
installed=0
pid=""
cleanup() {
  local status=$?
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  if [ "$installed" -eq 1 ]; then
    "${as_root[@]}" dpkg -r murmo >/dev/null 2>&1 || echo "cleanup: dpkg -r murmo failed" >&2
  fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT

die() {
  echo "FAIL: $*" >&2
  for file in "$log" "$work/stdout" "$work/stderr"; do
    if [ -s "$file" ]; then
      echo "--- $file" >&2
      tail -n 80 "$file" >&2
    fi
  done
  exit 1
}
log="$work/data/murmo/logs/murmo.log"

# --- install ---------------------------------------------------------------

installed=1
if ! "${as_root[@]}" dpkg -i "$deb" >"$work/dpkg.log" 2>&1; then
  cat "$work/dpkg.log" >&2
  die "dpkg -i failed (a dependency missing? ./scripts/deps installs them)"
fi
status=$(dpkg-query -W -f='${Status}' murmo)
[ "$status" = "install ok installed" ] || die "after dpkg -i the package is '$status'"

[ "$(readlink /usr/bin/murmo)" = ../lib/murmo/murmo ] || die "/usr/bin/murmo is not the link ../lib/murmo/murmo"
[ "$(readlink -f /usr/bin/murmo)" = /usr/lib/murmo/murmo ] || die "/usr/bin/murmo does not resolve to /usr/lib/murmo/murmo"
[ -x /usr/lib/murmo/murmo ] || die "/usr/lib/murmo/murmo is not executable"
command=$(PATH="/usr/bin:$PATH" command -v murmo)
[ "$command" = /usr/bin/murmo ] || die "murmo on the PATH is $command"
for asset in icons/app.png sounds/start.wav sounds/stop.wav sounds/error.wav; do
  [ -f "/usr/lib/murmo/assets/$asset" ] || die "/usr/lib/murmo/assets/$asset is missing"
done
[ -f /usr/share/applications/murmo.desktop ] || die "no menu entry"
[ -f /usr/share/icons/hicolor/256x256/apps/murmo.png ] || die "no hicolor icon"
[ -f /usr/share/doc/murmo/copyright ] || die "no /usr/share/doc/murmo/copyright"

# --- run -------------------------------------------------------------------

# A throw-away data and config folder. With launch at sign-in on, the start
# writes an autostart entry naming the executable's real path (started in the
# tray) and the icon the application found beside it.
mkdir -p "$work/data/murmo" "$work/config" "$work/cwd"
printf '{"launch_login": true}\n' >"$work/data/murmo/config.json"
(
  cd "$work/cwd"
  exec env -u SUPABASE_URL -u SUPABASE_ANON_KEY -u GROQ_API_KEY -u GROQ_BASE_URL -u MURMO_ALLOW_LOCAL_STT \
    -u MURMO_SIGN_IN_FILE \
    XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" \
    MURMO_LOG_LEVEL=DEBUG QT_QPA_PLATFORM=xcb PATH="/usr/bin:$PATH" \
    murmo >"$work/stdout" 2>"$work/stderr"
) &
pid=$!

wait_for() {
  local needle=$1 seconds=$2
  local deadline=$((SECONDS + seconds))
  while [ "$SECONDS" -lt "$deadline" ]; do
    if [ -f "$log" ] && grep -qF -- "$needle" "$log"; then return 0; fi
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
wait_for "MURMO - Voice Transcription App" 30 || die "no start-up banner within 30 s"
wait_for "Event loop started" 30 || die "the event loop did not start within 30 s"
grep -qF "Logging initialized: $log" "$log" || die "the log is not where XDG_DATA_HOME puts it"

entry="$work/config/autostart/murmo.desktop"
[ -f "$entry" ] || die "no autostart entry at $entry"
grep -qxF 'Exec="/usr/lib/murmo/murmo" --autostart' "$entry" || die "the autostart entry does not start /usr/lib/murmo/murmo: $(cat "$entry")"
grep -qxF 'Icon=/usr/lib/murmo/assets/icons/app.png' "$entry" \
  || die "the application did not find its icon in /usr/lib/murmo/assets: $(cat "$entry")"
# The text font is the one of fonts-manrope, which the package depends on.
grep -qF "Global font set to Manrope" "$log" || die "the application did not find the system's Manrope"
for problem in "Sound file missing" "cannot start" "| CRITICAL |"; do
  if grep -F -- "$problem" "$log" >&2; then die "the log reports '$problem'"; fi
done

kill -TERM "$pid"
deadline=$((SECONDS + 20))
while kill -0 "$pid" 2>/dev/null && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.1; done
kill -0 "$pid" 2>/dev/null && die "murmo still runs 20 s after SIGTERM"
set +e
wait "$pid"
code=$?
set -e
pid=""
[ "$code" -eq 0 ] || die "murmo ended with $code after SIGTERM"
grep -qF "MURMO closed. Goodbye!" "$log" || die "no clean end in the log"
echo "installed murmo ran from /usr/lib/murmo and ended with 0"

# --- remove ----------------------------------------------------------------

"${as_root[@]}" dpkg -r murmo >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; die "dpkg -r murmo failed"; }
installed=0
for path in /usr/lib/murmo /usr/bin/murmo /usr/share/applications/murmo.desktop \
            /usr/share/icons/hicolor/256x256/apps/murmo.png /usr/share/doc/murmo; do
  if [ -e "$path" ] || [ -L "$path" ]; then die "$path is left after dpkg -r"; fi
done
echo "removed again"
