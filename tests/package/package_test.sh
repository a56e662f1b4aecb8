#!/usr/bin/env bash
# Builds the Debian package from the build folder, unpacks it into a scratch root (dpkg -x: no root
# needed) and checks what a user gets: every file in its place, the library's soname and no
# RUNPATH, the dependencies dpkg-shlibdeps found, a desktop entry and MIME type the desktop tools
# accept, man pages that render and name every option the programs take, lintian without an error
# and with only the warnings docs/reliability.md lists, a postinst that works
# without udev, the documentation and every example in /usr/share/doc/kestrin, and an installed
# example run by the installed kestrin-cli on a drive of the installed veldrix-sim with its graph
# folder in the user's data folder.
#   package_test.sh CPACK BUILD_DIR SOURCE_DIR VERSION LIBDIR
# The unpacked programs find the unpacked library through LD_LIBRARY_PATH, since the scratch root
# is not the system's library folder.
set -euo pipefail
cpack=$1
build=$2
source_dir=$3
version=$4
libdir=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

"$cpack" --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 || {
  cat "$work/cpack.log"
  echo "FAIL: cpack"
  exit 1
}
deb="$work/out/kestrin_${version}_amd64.deb"
[ -f "$deb" ] || { echo "FAIL: no $deb"; ls "$work/out"; exit 1; }
root="$work/root"
dpkg -x "$deb" "$root"

# --- lintian: no error; every warning tag is one docs/reliability.md lists and explains ----------
lintian --no-tag-display-limit "$deb" >"$work/lintian.txt" 2>&1 || true
grep '^E: ' "$work/lintian.txt" | sed 's/^/FAIL: lintian: /' && failures=$((failures + 1))
for tag in $(grep -oP '^W: kestrin\S*: \K[a-z0-9-]+' "$work/lintian.txt" | sort -u); do
  grep -qF -- "\`$tag\`" "$source_dir/docs/reliability.md" || fail "lintian warns $tag, which docs/reliability.md does not list"
done

# --- The files in their places -------------------------------------------------------------------
installed=(
  usr/bin/kestrin usr/bin/kestrin-cli usr/bin/veldrix-sim
  "usr/$libdir/libveldrix.so.$version"
  usr/include/veldrix/veldrix.h
  usr/share/applications/kestrin.desktop
  usr/share/mime/packages/kestrin.xml
  usr/share/icons/hicolor/scalable/apps/kestrin.svg
  usr/share/icons/hicolor/48x48/apps/kestrin.png
  usr/share/icons/hicolor/256x256/apps/kestrin.png
  usr/lib/udev/rules.d/70-veldrix.rules
  etc/veldrix/usb-ids
  usr/share/man/man1/kestrin.1.gz usr/share/man/man1/kestrin-cli.1.gz usr/share/man/man1/veldrix-sim.1.gz
  usr/share/doc/kestrin/copyright usr/share/doc/kestrin/changelog.gz usr/share/doc/kestrin/guide.md
)
for file in "${installed[@]}"; do
  [ -f "$root/$file" ] || fail "$file is not in the package"
done
doc="$root/usr/share/doc/kestrin"
gzip -t "$doc/changelog.gz" || fail "changelog.gz is not gzip"
# Every example of the source tree, scripts executable; every picture the guide shows beside it.
for file in $(cd "$source_dir/examples" && find . -type f | sed 's|^\./||'); do
  [ -f "$doc/examples/$file" ] || fail "examples/$file is not in usr/share/doc/kestrin/examples"
  [ ! -x "$source_dir/examples/$file" ] || [ -x "$doc/examples/$file" ] || fail "examples/$file is not executable"
done
for picture in $(grep -oP '\]\(\K[a-z_]+\.(png|svg)(?=\))' "$source_dir/docs/guide.md"); do
  [ -f "$doc/$picture" ] || fail "the guide's picture $picture is not beside it"
done
for program in kestrin kestrin-cli veldrix-sim; do
  [ -x "$root/usr/bin/$program" ] || fail "usr/bin/$program is not executable"
done
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
[ "$libdir" = "lib/$multiarch" ] || fail "the library goes to usr/$libdir, not the multiarch folder usr/lib/$multiarch"
lib="$root/usr/$libdir"
[ "$(readlink "$lib/libveldrix.so.0")" = "libveldrix.so.$version" ] || fail "libveldrix.so.0 does not lead to the library"
[ "$(readlink "$lib/libveldrix.so")" = libveldrix.so.0 ] || fail "libveldrix.so does not lead to libveldrix.so.0"
readelf -d "$lib/libveldrix.so.$version" | grep -q 'SONAME.*\[libveldrix\.so\.0\]' || fail "the library's soname is not libveldrix.so.0"
headers=$(cd "$root/usr/include" 2>/dev/null && find . -type f | sort || true)
[ "$headers" = ./veldrix/veldrix.h ] || fail "headers other than the library's interface: $headers"
for elf in "$root"/usr/bin/* "$lib/libveldrix.so.$version"; do
  if readelf -d "$elf" | grep -Eq 'RPATH|RUNPATH'; then
    fail "${elf#"$root"} carries a RUNPATH: $(readelf -d "$elf" | grep -E 'RPATH|RUNPATH')"
  fi
done

# --- Control data: dependencies from dpkg-shlibdeps, shlibs, the postinst -----------------------
depends=$(dpkg-deb -f "$deb" Depends)
for package in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 libqt6charts6 libusb-1.0-0; do
  [[ ", $depends," == *", $package "* || ", $depends," == *", $package,"* ]] || fail "Depends lacks $package: $depends"
done
[ "$(dpkg-deb -f "$deb" Package)" = kestrin ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Architecture)" = amd64 ] || fail "architecture"
dpkg-deb -I "$deb" shlibs | grep -qx "libveldrix 0 kestrin (>= $version)" || fail "shlibs: $(dpkg-deb -I "$deb" shlibs)"
dpkg-deb -I "$deb" conffiles | grep -qx /etc/veldrix/usb-ids || fail "/etc/veldrix/usb-ids is not a conffile"
dpkg-deb -I "$deb" triggers | grep -qx 'activate-noawait ldconfig' || fail "no ldconfig trigger for the library"

# The postinst, with stand-ins for the account tools and udev, in a container without udev.
dpkg-deb -e "$deb" "$work/control"
stubs="$work/stubs"
mkdir -p "$stubs"
for tool in groupadd groupdel udevadm; do
  printf '#!/bin/sh\necho "%s $*" >> "%s/calls"\n' "$tool" "$work" >"$stubs/$tool"
done
# getent group: $GROUP_ENTRY (none when empty); getent passwd: $PASSWD_ENTRIES.
cat >"$stubs/getent" <<'STUB'
#!/bin/sh
case $1 in
  group) [ -n "${GROUP_ENTRY:-}" ] && echo "$GROUP_ENTRY" ;;
  passwd) [ -z "${PASSWD_ENTRIES:-}" ] || echo "$PASSWD_ENTRIES" ;;
esac
STUB
chmod +x "$stubs"/*
state="$work/state"
# The account tools a maintainer script called: script_calls SCRIPT ARGUMENT [VARIABLE=VALUE...].
script_calls() {
  rm -f "$work/calls"
  env "${@:3}" KESTRIN_STATE_DIR="$state" PATH="$stubs:$PATH" "$work/control/$1" "$2" || echo "exit $?" >>"$work/calls"
  cat "$work/calls" 2>/dev/null || true
}
calls=$(script_calls postinst configure)
[ "$calls" = "groupadd --system veldrix" ] || fail "postinst on a fresh system: '$calls'"
[ -e "$state/created-group-veldrix" ] || fail "postinst did not note the group it created"
# A purge removes the group it created while no one is in it, and forgets it in any case.
empty_group="veldrix:x:990:"
for case in "groupdel veldrix|GROUP_ENTRY=$empty_group" "|GROUP_ENTRY=$empty_group,alice" \
  "|GROUP_ENTRY=$empty_group|PASSWD_ENTRIES=bob:x:1001:990::/home/bob:/bin/sh" "|GROUP_ENTRY="; do
  IFS='|' read -r -a parts <<<"$case"
  mkdir -p "$state" && : >"$state/created-group-veldrix"
  calls=$(script_calls postrm purge "${parts[@]:1}")
  [ "$calls" = "${parts[0]}" ] || fail "postrm purge with ${parts[*]:1}: '$calls', not '${parts[0]}'"
  [ ! -e "$state" ] || fail "postrm purge left $state"
done
calls=$(script_calls postrm remove GROUP_ENTRY="$empty_group")
[ -z "$calls" ] || fail "postrm remove: '$calls'"
calls=$(script_calls postinst configure GROUP_ENTRY="$empty_group")
[ -z "$calls" ] || fail "postinst with the group present: '$calls'"
[ ! -e "$state/created-group-veldrix" ] || fail "postinst noted a group it did not create"
calls=$(script_calls postrm purge GROUP_ENTRY="$empty_group")
[ -z "$calls" ] || fail "postrm purge removed a group the postinst did not create: '$calls'"

# --- Desktop entry, MIME type, man pages ----------------------------------------------------------
desktop="$root/usr/share/applications/kestrin.desktop"
desktop-file-validate "$desktop" || fail "desktop-file-validate"
for line in 'Exec=kestrin %f' 'Icon=kestrin' 'MimeType=text/x-kestrin-sequence;'; do
  grep -qxF "$line" "$desktop" || fail "desktop entry lacks $line"
done
mkdir -p "$work/mime/packages"
cp "$root/usr/share/mime/packages/kestrin.xml" "$work/mime/packages/"
update-mime-database "$work/mime" >/dev/null || fail "update-mime-database"
grep -q '^[0-9]*:text/x-kestrin-sequence:\*\.seq$' "$work/mime/globs2" || fail "*.seq is not text/x-kestrin-sequence"
grep -qx 'text/x-kestrin-sequence text/plain' "$work/mime/subclasses" || fail "the sequence type is not a kind of text/plain"

export LD_LIBRARY_PATH="$lib"
export QT_QPA_PLATFORM=offscreen
# Every long option a program's help names appears in its man page.
help_of() {
  case $1 in
    kestrin-cli)
      for command in "" run list design tune report flash set-id; do "$root/usr/bin/kestrin-cli" $command --help; done ;;
    veldrix-sim)
      for command in "" ctl response; do "$root/usr/bin/veldrix-sim" $command --help; done ;;
    *) "$root/usr/bin/$1" --help ;;
  esac
}
for program in kestrin kestrin-cli veldrix-sim; do
  page="$root/usr/share/man/man1/$program.1.gz"
  warnings=$(LC_ALL=C.UTF-8 man --warnings=all -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "man $program: $warnings"
  text=$(LC_ALL=C.UTF-8 MANWIDTH=200 man -l "$page" 2>/dev/null)
  grep -q "^ *$program - " <<<"$text" || fail "man $program has no NAME line"
  # Every installed file a page or the program's help names is in the package.
  for path in $( (echo "$text"; help_of "$program" 2>&1) | grep -o '/usr/share/doc/kestrin/[A-Za-z0-9_./-]*[A-Za-z0-9]' | sort -u); do
    [ -e "$root$path" ] || fail "man $program or its --help names $path, which the package does not carry"
  done
  for option in $(help_of "$program" 2>&1 | grep -o -- '--[a-z][a-z-]*' | sort -u); do
    grep -qF -- "$option" <<<"$text" || fail "man $program does not describe $option"
  done
done

# --- Bash completion, as bash-completion loads it for each program, with the installed programs -----
completion_of() {
  PATH="$root/usr/bin:$PATH" bash -c '. "$1"; COMP_LINE=$2; COMP_POINT=${#COMP_LINE}; _kestrin_complete
    printf "%s\n" "${COMPREPLY[@]}"' _ "$root/usr/share/bash-completion/completions/$1" "$2" | tr '\n' ' '
}
# PROGRAM|LINE|WORDS the completion must offer, among others.
while IFS='|' read -r program line want; do
  got=$(completion_of "$program" "$line")
  for word in $want; do
    [[ " $got" == *" $word "* ]] || fail "completion of '$line' gives '$got', without '$word'"
  done
done <<'CASES'
kestrin-cli|kestrin-cli |flash list report run set-id
kestrin-cli|kestrin-cli run --ti|--time-scale --timeout
kestrin-cli|kestrin-cli flash --|--help --id
kestrin-cli|kestrin-cli run --simulate id=1,se|1,set=
veldrix-sim|veldrix-sim c|ctl
veldrix-sim|veldrix-sim --drive id=5,fi|5,firmware=
veldrix-sim|veldrix-sim --drive |fault= firmware= id= loader=
CASES

# --- The installed kestrin-cli on a drive of the installed veldrix-sim ---------------------------
# The guide's command that runs an installed example, as written, on the unpacked tree.
guide_line=$(grep -m1 -oP '^\s+\Kkestrin-cli run .*/usr/share/doc/kestrin/examples/\S+' "$source_dir/docs/guide.md" || true)
[ -n "$guide_line" ] || fail "docs/guide.md gives no kestrin-cli run of an installed example"
"$root/usr/bin/kestrin-cli" --help | grep -qF /usr/share/doc/kestrin/examples || fail "kestrin-cli --help does not name the examples"
read -r -a guide_run <<<"${guide_line#kestrin-cli }"
guide_run=("${guide_run[@]//\/usr\/share\/doc\/kestrin/$doc}")
home="$work/home"
mkdir -p "$home" "$work/run"
chmod 700 "$work/run"
(
  cd "$work"
  env -u VELDRIX_SIM_DIR HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" \
    XDG_RUNTIME_DIR="$work/run" \
    "$root/usr/bin/kestrin-cli" "${guide_run[@]}" --time-scale 20
) >"$work/run.out" 2>&1 </dev/null || { cat "$work/run.out"; fail "the installed kestrin-cli run failed"; }
ldd "$root/usr/bin/kestrin-cli" | grep -q "libveldrix.so.0 => $lib/" || fail "kestrin-cli did not take the unpacked library"
# The graph folder of an installed program is the user's: nothing lands beside the programs.
graph="$home/data/kestrin/graph"
for file in trace_pos.txt trace_vel.txt; do
  [ -s "$graph/$file" ] || fail "$file is not in \$XDG_DATA_HOME/kestrin/graph"
done
grep -qF "graph folder created: $graph" "$work/run.out" || fail "kestrin-cli did not say where it made the graph folder"
# The installed window takes the same rule: with a fresh data folder it makes and names its own.
window_home="$work/window-home"
mkdir -p "$window_home"
env -u DISPLAY -u WAYLAND_DISPLAY -u VELDRIX_SIM_DIR HOME="$window_home" XDG_DATA_HOME="$window_home/data" \
  XDG_CONFIG_HOME="$window_home/config" XDG_RUNTIME_DIR="$work/run" QT_QPA_PLATFORM=offscreen \
  "$root/usr/bin/kestrin" --export-charts "$work/charts" >"$work/window.out" 2>&1 </dev/null || true
# Its new graph folder holds no chart's file: nothing is exported, and it says so.
grep -qF "the graph folder holds no chart's file" "$work/window.out" ||
  fail "the installed kestrin --export-charts failed: $(cat "$work/window.out")"
grep -qF "graph folder created: $window_home/data/kestrin/graph" "$work/window.out" ||
  fail "the installed kestrin did not make its graph folder in \$XDG_DATA_HOME/kestrin: $(cat "$work/window.out")"
stray=$(find "$root" -name graph)
[ -z "$stray" ] || fail "a graph folder inside the installed tree: $stray"

if [ "$failures" -ne 0 ]; then
  echo "--- kestrin-cli run:"
  cat "$work/run.out"
  exit 1
fi
echo "package: $(du -h "$deb" | cut -f1), Depends: $depends"
