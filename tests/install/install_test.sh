#!/usr/bin/env bash
# Installs the build into a temporary root, as `make install DESTDIR=ROOT PREFIX=/usr` does, and
# runs what was installed: both programs' --version, the bash completion, and a download into the
# demo device of the built-in simulated channel.
set -euo pipefail
build="$1"
source_dir="$2"
root="$(mktemp -d)"
trap 'rm -rf "$root"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

DESTDIR="$root" cmake --install "$build" --prefix /usr >/dev/null

for file in usr/bin/ostrane usr/bin/ostrane-device; do
  [ -x "$root/$file" ] || fail "$file is not installed as a program"
done
for file in usr/share/man/man1/ostrane.1 usr/share/man/man1/ostrane-device.1 \
            usr/share/bash-completion/completions/ostrane; do
  [ -f "$root/$file" ] || fail "$file is not installed"
done
# Nothing but the programs, their pages and the completion: no libraries or headers of the build.
unexpected="$(cd "$root" && find . -type f | grep -v -e '^./usr/bin/' -e '^./usr/share/man/man1/' \
  -e '^./usr/share/bash-completion/' || true)"
[ -z "$unexpected" ] || fail "unexpected files installed: $unexpected"

version="$("$root/usr/bin/ostrane" --version)"
[[ "$version" =~ ^ostrane\ [0-9]+\.[0-9]+\.[0-9]+ ]] || fail "ostrane --version printed '$version'"
expected="$(sed -n 's/^project(Ostrane VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")"
[[ "$version" == "ostrane $expected"* ]] || fail "'$version' is not version $expected"
device_version="$("$root/usr/bin/ostrane-device" --version)"
[[ "$device_version" == "ostrane-device $expected"* ]] || fail "ostrane-device --version printed '$device_version'"

completion="$(bash -c "source '$root/usr/share/bash-completion/completions/ostrane'; \
  COMP_WORDS=(ostrane download --re); COMP_CWORD=2; _ostrane; echo \"\${COMPREPLY[*]}\"")"
[[ "$completion" == *--repeat-timer* ]] || fail "completion of 'download --re' gave '$completion'"

mkdir "$root/work"
cd "$root/work"
status=0
XDG_CONFIG_HOME="$root/config" "$root/usr/bin/ostrane" download --driver sim \
  --neuron-id 0102030405AB --xif "$source_dir/examples/demo.xif" \
  --nxe "$source_dir/examples/demo.nxe" --json >out.json 2>err.txt || status=$?
[ "$status" -eq 0 ] || fail "download ended with status $status: $(cat err.txt)"
tail -n 1 out.json | grep -q '"result":0' || fail "last JSON line: $(tail -n 1 out.json)"
echo "installed programs ran: $version"
