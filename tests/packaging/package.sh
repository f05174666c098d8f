#!/usr/bin/env bash
# The Debian package: built with cpack from the build folder, unpacked into a scratch root,
# it holds the program, its icon, desktop entry and shipped files, and the unpacked program
# starts and finds its shipped files.
# Usage: package.sh BUILD_FOLDER
set -euo pipefail
build="$1"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

if ! (cd "$build" && cpack -G DEB -B "$scratch/out") >"$scratch/cpack.log" 2>&1; then
    cat "$scratch/cpack.log" >&2
    fail "cpack did not build the package"
fi
debs=("$scratch"/out/dorvane_*.deb)
[ -f "${debs[0]}" ] || fail "no dorvane_*.deb in $(ls "$scratch/out")"
deb="${debs[0]}"
echo "built $(basename "$deb"), $(stat -c %s "$deb") bytes"

depends="$(dpkg-deb --field "$deb" Depends)"
echo "Depends: $depends"
for lib in libqt6core6 libqt6widgets6 libqt6serialport6 libmicrohttpd12 qt6-qpa-plugins; do
    [[ "$depends" == *"$lib"* ]] || fail "Depends does not name $lib"
done

root="$scratch/root"
dpkg -x "$deb" "$root"
for f in usr/bin/dorvane \
         usr/share/applications/dorvane.desktop \
         usr/share/icons/hicolor/48x48/apps/dorvane.png \
         usr/share/icons/hicolor/256x256/apps/dorvane.png \
         usr/share/dorvane/lngEnglish.ini \
         usr/share/dorvane/O1000.NUM \
         usr/share/dorvane/ReadMe.txt \
         usr/lib/systemd/system/dorvane-serve.service \
         usr/lib/sysusers.d/dorvane.conf \
         usr/share/doc/dorvane/examples/serve.ini; do
    [ -f "$root/$f" ] || fail "the package lacks /$f"
done
if command -v desktop-file-validate >/dev/null 2>&1; then
    desktop-file-validate "$root/usr/share/applications/dorvane.desktop"
fi

# The description: a synopsis under 80 characters, each line of the long text within 80.
description="$(dpkg-deb --field "$deb" Description)"
synopsis="$(head -n1 <<<"$description")"
[ "${#synopsis}" -lt 80 ] || fail "the synopsis has ${#synopsis} characters: $synopsis"
while IFS= read -r line; do
    [ "${#line}" -le 80 ] || fail "a description line has ${#line} characters: $line"
    [ -n "$line" ] || fail "an empty description line (Debian writes \" .\")"
    [[ "$line" != " ;"* ]] || fail "a description line starts with a list separator: $line"
done < <(tail -n +2 <<<"$description")

# The service user and its dialout membership exist from the installation on: the package's
# postinst runs systemd-sysusers for the package's file (or adduser where that is missing).
control="$scratch/control"
dpkg-deb --control "$deb" "$control"
[ -x "$control/postinst" ] || fail "the package has no executable postinst"
grep -q '^ *systemd-sysusers dorvane.conf' "$control/postinst" || fail "postinst does not run systemd-sysusers dorvane.conf"
grep -q 'adduser dorvane dialout' "$control/postinst" || fail "postinst has no adduser way into dialout"
sh -n "$control/postinst" || fail "postinst is not a valid shell script"
grep -q '^u dorvane ' "$root/usr/lib/sysusers.d/dorvane.conf" || fail "the sysusers file makes no user dorvane"
grep -q '^m dorvane dialout' "$root/usr/lib/sysusers.d/dorvane.conf" || fail "the sysusers file does not put dorvane in dialout"

# The service starts the installed program, and only when its configuration passes --check.
unit="$root/usr/lib/systemd/system/dorvane-serve.service"
grep -q '^ExecStart=/usr/bin/dorvane .*serve' "$unit" || fail "the service does not start /usr/bin/dorvane serve"
grep -q '^ExecStartPre=/usr/bin/dorvane .*serve .*--check' "$unit" || fail "the service does not check its configuration first"
grep -q '^SupplementaryGroups=dialout' "$unit" || fail "the service user is not in the dialout group"
# No man page ships, so the unit points to none.
! grep -q '^Documentation=man:' "$unit" || fail "the service names a man page that does not ship"

version="$("$root/usr/bin/dorvane" --version)"
[[ "$version" =~ ^Dorvane\ [0-9]+\.[0-9]+$ ]] || fail "--version said: $version"
echo "$version"

# Started as installed, with no home given: the settings go to the user's data folder, never
# beside the program, and the demo finds the shipped sample program in share/dorvane.
home="$scratch/home"
mkdir -p "$home"
if ! env -u DORVANE_HOME HOME="$home" XDG_DATA_HOME="$home/data" \
        "$root/usr/bin/dorvane" demo >"$scratch/demo.log" 2>&1; then
    cat "$scratch/demo.log" >&2
    fail "the installed program's demo failed"
fi
grep -q "sample O1000.NUM" "$scratch/demo.log" || fail "the demo did not use the shipped sample"
[ -f "$home/data/dorvane/DemoSent.NUM" ] || fail "the demo's files are not in the user's data folder"
[ ! -e "$root/usr/bin/DemoSent.NUM" ] || fail "the installed program wrote beside itself"
echo "installed program ran its demo from the user's data folder"

# The example configuration passes --check as it ships: its one machine works on sim.
example="$root/usr/share/doc/dorvane/examples/serve.ini"
if ! env -u DORVANE_HOME HOME="$home" XDG_DATA_HOME="$home/data" \
        "$root/usr/bin/dorvane" serve --config "$example" --check >"$scratch/check.log" 2>&1; then
    cat "$scratch/check.log" >&2
    fail "the example serve.ini does not pass --check"
fi
grep -q '^Port=sim' "$example" || fail "the example's working machine is not on sim"
echo "the example serve.ini passes --check"
