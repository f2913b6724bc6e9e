#!/usr/bin/env bash
# Builds the Debian package of this build tree with cpack and checks what is
# in it: the file name, every file it installs (nothing else may be there),
# the control fields, the menu entry, the icon, the copyright file and the
# changelog; then lintian, whose errors fail the test.
# MURMO_PACKAGE_STRIPPED=0 in the environment: the build packs an unstripped
# executable on purpose (a debug build), which lintian is not told off for.
# Usage: build_package.sh CPACK CPACK_CONFIG OUTPUT_DIR EXPECTED_DEB SOURCE_DIR GENERATED_ASSETS_DIR GENERATED_LOGOS_DIR
set -euo pipefail

if [ "$#" -ne 7 ]; then
  echo "usage: $0 CPACK CPACK_CONFIG OUTPUT_DIR EXPECTED_DEB SOURCE_DIR GENERATED_ASSETS_DIR GENERATED_LOGOS_DIR" >&2
  exit 2
fi
cpack=$1 config=$2 out=$3 deb=$4 source=$5 generated=$6 logos=$7

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

for tool in dpkg dpkg-deb dpkg-shlibdeps dpkg-parsechangelog desktop-file-validate readelf lintian; do
  if ! command -v "$tool" >/dev/null; then
    echo "FAIL: $tool is missing (./scripts/deps installs it)" >&2
    exit 1
  fi
done

# A package of an earlier run must not pass for this one.
rm -rf "$out"
mkdir -p "$out"
start=$EPOCHREALTIME
if ! "$cpack" -G DEB --config "$config" -B "$out" >"$out/cpack.log" 2>&1; then
  cat "$out/cpack.log" >&2
  echo "FAIL: cpack failed" >&2
  exit 1
fi
awk -v start="$start" -v end="$EPOCHREALTIME" 'BEGIN { printf "cpack took %.1f s\n", end - start }'
# The staging copy is as big as the package; only the .deb is needed.
rm -rf "$out/_CPack_Packages"

mapfile -t debs < <(cd "$out" && ls -- *.deb 2>/dev/null)
if [ "${#debs[@]}" -ne 1 ] || [ "$out/${debs[0]}" != "$deb" ]; then
  echo "FAIL: expected exactly $deb, cpack wrote: ${debs[*]:-nothing}" >&2
  cat "$out/cpack.log" >&2
  exit 1
fi
echo "package: $deb ($(stat -c %s "$deb") bytes)"

arch=$(dpkg --print-architecture)
version=$(basename "$deb" | sed -n 's/^murmo_\([^_]*\)_.*\.deb$/\1/p')
[ "$(basename "$deb")" = "murmo_${version}_${arch}.deb" ] || fail "file name $(basename "$deb") is not murmo_<version>_${arch}.deb"

# --- contents --------------------------------------------------------------

listing=$(dpkg-deb -c "$deb")
# "mode owner size date time path [-> target]" with the leading "./" dropped;
# paths may hold blanks.
entries=$(awk '{ path = $0; for (i = 0; i < 5; i++) sub(/^[^ ]+ +/, "", path); sub(/ -> .*$/, "", path);
                 sub(/^\.\//, "", path); sub(/\/$/, "", path); print substr($1, 1, 1), path }' <<<"$listing")

expected_files=(
  "usr/lib/murmo/murmo"
  "usr/share/applications/murmo.desktop"
  "usr/share/icons/hicolor/256x256/apps/murmo.png"
  "usr/share/doc/murmo/copyright"
  "usr/share/doc/murmo/changelog.Debian.gz"
)
# The assets folder is shipped file for file: the sources' and those the
# build makes (the icon, the icon font), but the fonts' licence files: the
# copyright file has them.
while IFS= read -r asset; do
  expected_files+=("usr/lib/murmo/assets/$asset")
done < <({ (cd "$source/assets" && find . -type f -printf '%P\n'); (cd "$generated" && find . -type f ! -name '*-LICENSE.txt' -printf '%P\n'); } | sort -u)
# The side bar's logo lies beside the assets, in the folder the window reads.
while IFS= read -r logo; do
  expected_files+=("usr/lib/murmo/$logo")
done < <(cd "$logos" && find . -type f -printf '%P\n' | sort)
for required in "usr/lib/murmo/logos e files design/ui logos/logo_01-_icone-_branco-removebg-preview.png" \
                "usr/lib/murmo/logos e files design/ui logos/logo_01-_icone_-_preto-removebg-preview.png"; do
  printf '%s\n' "${expected_files[@]}" | grep -qxF "$required" || fail "$required is missing"
done
for required in usr/lib/murmo/assets/icons/app.png usr/lib/murmo/assets/icons/app.ico \
                usr/lib/murmo/assets/sounds/start.wav usr/lib/murmo/assets/sounds/stop.wav \
                usr/lib/murmo/assets/sounds/error.wav usr/lib/murmo/assets/fonts/fa-solid-900.ttf; do
  printf '%s\n' "${expected_files[@]}" | grep -qxF "$required" || fail "$required is missing from the assets"
done

actual_files=$(awk '$1 == "-" { print substr($0, 3) }' <<<"$entries" | sort)
# Manrope is the system's (fonts-manrope), never a copy of ours.
if grep -i 'manrope' <<<"$actual_files" >&2; then
  fail "the package carries Manrope font files (it depends on fonts-manrope instead)"
fi
wanted_files=$(printf '%s\n' "${expected_files[@]}" | sort)
if [ "$actual_files" != "$wanted_files" ]; then
  fail "the package's files differ from the expected ones (< package, > expected):"
  diff <(echo "$actual_files") <(echo "$wanted_files") >&2 || true
fi
links=$(awk '$1 == "l"' <<<"$entries")
[ "$links" = "l usr/bin/murmo" ] || fail "the only link must be usr/bin/murmo, found: ${links:-none}"
grep -qE '^lrwxrwxrwx .* \./usr/bin/murmo -> \.\./lib/murmo/murmo$' <<<"$listing" \
  || fail "usr/bin/murmo is not a link to ../lib/murmo/murmo"
grep -qE '^-rwxr-xr-x root/root .* \./usr/lib/murmo/murmo$' <<<"$listing" \
  || fail "usr/lib/murmo/murmo is not an executable owned by root"
if grep -vE '^(-rw-r--r--|-rwxr-xr-x|drwxr-xr-x|lrwxrwxrwx) root/root ' <<<"$listing" >&2; then
  fail "entries above have unusual modes or owners"
fi

# --- control fields --------------------------------------------------------

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = murmo ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version '$(field Version)' does not match the file name's $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is '$(field Architecture)', not $arch"
[ "$(field Homepage)" = https://murmo.app ] || fail "Homepage is '$(field Homepage)'"
[[ "$(field Maintainer)" =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] || fail "Maintainer '$(field Maintainer)' is not 'Name <address>'"
[ -n "$(field Section)" ] || fail "no Section"
[ -n "$(field Description)" ] || fail "no Description"

# Depends as a list of package names (alternatives and versions dropped).
depends=$(field Depends | tr ',' '\n' | sed -E 's/\|.*//; s/\(.*\)//; s/^ +//; s/ +$//' | sort -u)
for name in libqt6widgets6 libqt6gui6 libqt6core6 libportaudio2 libsecret-1-0 libcurl4 \
            qt6-qpa-plugins libasound2-plugins xdg-utils libqt6svg6 fonts-symbola libqt6dbus6 fonts-manrope; do
  grep -qxF "$name" <<<"$depends" || fail "Depends lacks $name: $(field Depends)"
done
grep -qw gnome-keyring <<<"$(field Recommends)" || fail "Recommends lacks gnome-keyring: '$(field Recommends)'"
if grep -qiE 'gtest|gmock|benchmark|httplib|sqlite' <<<"$depends"; then
  fail "Depends names a library only the tests use: $(field Depends)"
fi

# --- what the files say ----------------------------------------------------

tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
dpkg-deb -x "$deb" "$tree"

desktop="$tree/usr/share/applications/murmo.desktop"
desktop-file-validate "$desktop" || fail "desktop-file-validate refuses murmo.desktop"
for line in "Type=Application" "Name=MURMO" "Exec=murmo" "Icon=murmo" "Terminal=false" \
            "Categories=Utility;Accessibility;" "StartupNotify=false"; do
  grep -qxF "$line" "$desktop" || fail "murmo.desktop lacks '$line'"
done
grep -qE '^Comment=.+' "$desktop" || fail "murmo.desktop has no Comment"
grep -qE '^Keywords=.+;$' "$desktop" || fail "murmo.desktop has no Keywords"

icon="$tree/usr/share/icons/hicolor/256x256/apps/murmo.png"
# PNG signature, then the IHDR chunk's width and height (big-endian).
header=$(od -An -tx1 -N24 "$icon" | tr -d ' \n')
[ "${header:0:16}" = 89504e470d0a1a0a ] || fail "the hicolor icon is not a PNG"
[ "${header:32:16}" = 0000010000000100 ] || fail "the hicolor icon is not 256x256 (IHDR ${header:32:16})"
cmp -s "$icon" "$generated/icons/app.png" || fail "the hicolor icon is not the drawn assets/icons/app.png"

# The copyright file in the machine-readable format: every licence a Files
# stanza names has its text in a stanza of its own, and every font the
# package carries is named.
copyright="$tree/usr/share/doc/murmo/copyright"
[ "$(head -n 1 "$copyright")" = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] \
  || fail "the copyright file does not begin with the machine-readable format's Format line"
grep -qxE 'Files: \*( .*)?' "$copyright" || fail "the copyright file has no 'Files: *' stanza"
# A stanza's License line follows its Files (and Copyright) lines; a stanza
# with the licence text begins with its License line.
awk '
  /^$/ { in_files = 0; first = 1; next }
  first && /^License:/ { text[$2] = 1 }
  first && /^Files:/ { in_files = 1 }
  { first = 0 }
  in_files && /^License:/ { sub(/^License: */, ""); n = split($0, names, / +(and|or) +/); for (i = 1; i <= n; i++) used[names[i]] = 1 }
  END { for (name in used) if (!(name in text)) { print name; missing = 1 } exit missing }' "$copyright" >"$tree/no-text" \
  || fail "the copyright file names licences without their text: $(tr '\n' ' ' <"$tree/no-text")"
while IFS= read -r font; do
  grep -qxF "Files: $font" "$copyright" || fail "the copyright file has no Files stanza for $font"
done < <(sed -n 's/^- //p' <<<"$entries" | grep -E '\.(ttf|otf)$' || true)

# The changelog, compressed with gzip -9n: no file name and no time stamp in
# the header (flags 0, MTIME 0), maximum compression (XFL 2); its newest
# entry is this version's.
changelog="$tree/usr/share/doc/murmo/changelog.Debian.gz"
gz_header=$(od -An -tx1 -N10 "$changelog" | tr -d ' \n')
[ "${gz_header:0:6}" = 1f8b08 ] || fail "changelog.Debian.gz is not gzip data"
[ "${gz_header:6:10}" = 0000000000 ] || fail "changelog.Debian.gz keeps a name or a time stamp (gzip -n): ${gz_header:6:10}"
[ "${gz_header:16:2}" = 02 ] || fail "changelog.Debian.gz is not compressed with -9"
gunzip -c "$changelog" >"$tree/changelog"
changelog_version=$(dpkg-parsechangelog -l "$tree/changelog" -S Version)
[ "$changelog_version" = "$version" ] \
  || fail "the changelog's newest entry is $changelog_version, not $version (packaging/linux/changelog)"

executable="$tree/usr/lib/murmo/murmo"
readelf -h "$executable" | grep -qE 'Type: +(EXEC|DYN)' || fail "usr/lib/murmo/murmo is not an ELF executable"
# An installed copy must not look for libraries in the build tree.
if readelf -d "$executable" | grep -E 'R(UN)?PATH' >&2; then
  fail "usr/lib/murmo/murmo keeps a library search path"
fi

# --- lintian ---------------------------------------------------------------

# Errors fail; the rest is shown. A debug build's package keeps its symbols
# on purpose.
lintian_options=(--fail-on error)
if [ "${MURMO_PACKAGE_STRIPPED:-1}" = 0 ]; then
  lintian_options+=(--suppress-tags unstripped-binary-or-object)
fi
start=$EPOCHREALTIME
if lintian "${lintian_options[@]}" "$deb" >"$out/lintian.log" 2>&1; then
  lintian_failed=0
else
  lintian_failed=1
fi
grep -v 'running with root privileges' "$out/lintian.log" || true
awk -v start="$start" -v end="$EPOCHREALTIME" 'BEGIN { printf "lintian took %.1f s\n", end - start }'
[ "$lintian_failed" -eq 0 ] || fail "lintian reports errors (above)"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "package checks passed"
