#!/usr/bin/env bash
# Installs a build into a temporary prefix as a user would (`cmake --install BUILD --prefix DIR`),
# checks the tree that a Linux desktop expects, and starts the installed program from DIR/bin on
# the simulator, offscreen, with data folders of its own and no message bus.
# Usage: installed_program.sh BUILD_DIR SOURCE_DIR
set -euo pipefail

build=$1
source=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/ombrix-install-XXXXXX")
prefix="$work/pre fix"  # a blank: the desktop entry must quote the path
pid=""
cleanup() {
  if [ -n "$pid" ]; then
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAILED: $*" >&2
  exit 1
}

cmake --install "$build" --prefix "$prefix" >"$work/install.out" || {
  cat "$work/install.out"
  fail "cmake --install"
}

# The program and what it finds beside itself.
[ -L "$prefix/bin/ombrix" ] || fail "bin/ombrix is no link"
program=$(readlink -f "$prefix/bin/ombrix")
[ -f "$program" ] && [ -x "$program" ] || fail "bin/ombrix leads to no program"
program_dir=$(dirname "$program")
case "$program_dir" in "$prefix"/*) ;; *) fail "the program lies outside the prefix: $program_dir" ;; esac
for f in native/libferrox.so hxcommon/assets/logo_mark.png hxcommon/assets/logo_full.png; do
  [ -f "$program_dir/$f" ] || fail "$f is not beside the program"
done

# The icon: every size folder holds a picture of that size, and the logo mark is among them.
png_size() { od -An -tu1 -j16 -N8 "$1" | awk '{ printf "%dx%d", $3 * 256 + $4, $7 * 256 + $8 }'; }
mark_size=$(png_size "$source/hxcommon/assets/logo_mark.png")
icon="$prefix/share/icons/hicolor/$mark_size/apps/ombrix.png"
cmp -s "$icon" "$source/hxcommon/assets/logo_mark.png" || fail "no icon $icon"
for f in "$prefix"/share/icons/hicolor/*/apps/ombrix.png; do
  size=$(basename "$(dirname "$(dirname "$f")")")
  [ "$(png_size "$f")" = "$size" ] || fail "$f is not $size"
done

# The desktop entry: valid, its icon the installed one, its Exec the installed program.
entry="$prefix/share/applications/ombrix.desktop"
[ -f "$entry" ] || fail "no desktop entry"
desktop-file-validate "$entry" || fail "desktop-file-validate"
grep -qx "Icon=ombrix" "$entry" || fail "the entry's icon"
grep -qxF "Exec=\"$prefix/bin/ombrix\"" "$entry" || fail "the entry's Exec: $(grep '^Exec=' "$entry")"

# The installed program, started through its link from another folder, on the simulator.
home="$work/home"
for d in data config cache state runtime; do mkdir -p "$home/$d"; done
chmod 700 "$home/runtime"
mkdir -p "$home/data/Ombrix"
printf '{\n  "source": "Simulator",\n  "autostart": true,\n  "audio": false\n}' >"$home/data/Ombrix/settings.json"
(
  cd /
  exec env HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" \
    XDG_CACHE_HOME="$home/cache" XDG_STATE_HOME="$home/state" XDG_RUNTIME_DIR="$home/runtime" \
    QT_QPA_PLATFORM=offscreen DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/ombrix-test-bus \
    DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/ombrix-test-bus "$prefix/bin/ombrix"
) >"$work/program.out" 2>&1 &
pid=$!
log="$home/data/Ombrix/logs/ombrix.log"
loaded="FEC library loaded from $program_dir/native"
for _ in $(seq 1 1200); do
  grep -qF "$loaded" "$log" 2>/dev/null && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
grep -qF "$loaded" "$log" 2>/dev/null || {
  cat "$work/program.out" "$log" 2>/dev/null || true
  fail "the installed program did not load its FEC library"
}
# Receiving for a while: still running, nothing went wrong.
sleep 5
kill -0 "$pid" 2>/dev/null || {
  cat "$work/program.out" "$log"
  fail "the installed program ended"
}
if grep -E '^[-0-9 :,]+ (ERROR|CRITICAL)' "$log"; then fail "the installed program logged errors"; fi
# Helpers come from the program's own folder and the system, never from the checkout it was built from.
grep -qF "rtl_tcp is looked for first in $program_dir/rtltcp and $program_dir/build/rtltcp" "$log" ||
  fail "the installed program looks for helpers elsewhere: $(grep -F 'rtl_tcp is looked for' "$log")"
echo "installed program runs from $prefix/bin"
