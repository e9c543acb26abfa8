#!/usr/bin/env bash
# Builds the Debian package as `make deb` does (CPack, dependencies by dpkg-shlibdeps) from this
# build, and checks its control fields and contents, then runs the packaged program unpacked.
set -euo pipefail
build="$1"
source_dir="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

# gzip: the test's build holds sanitizer builds many times the size of a release.
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" \
  -D CPACK_DEBIAN_COMPRESSION_TYPE=gzip >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack"; }
deb="$(find "$work/out" -maxdepth 1 -name 'ostrane_*.deb' | head -n 1)"
[ -n "$deb" ] || fail "no package made: $(cat "$work/cpack.log")"

depends="$(dpkg-deb -f "$deb" Depends)"
# The programs link the C and C++ run-time and libcrypto (IP-852 authentication).
for package in libc6 libstdc++6 libssl3; do
  [[ "$depends" == *"$package"* ]] || fail "Depends '$depends' lacks $package"
done
[ "$(dpkg-deb -f "$deb" Package)" = ostrane ] || fail "package name"
expected="$(sed -n 's/^project(Ostrane VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")"
[ "$(dpkg-deb -f "$deb" Version)" = "$expected" ] || fail "version $(dpkg-deb -f "$deb" Version)"

contents="$(dpkg-deb -c "$deb")"
for file in ./usr/bin/ostrane ./usr/bin/ostrane-device ./usr/share/man/man1/ostrane.1 \
            ./usr/share/man/man1/ostrane-device.1 ./usr/share/bash-completion/completions/ostrane; do
  grep -q " $file\$" <<<"$contents" || fail "$file is not in the package"
done

dpkg-deb -x "$deb" "$work/root"
"$work/root/usr/bin/ostrane" --version | grep -q "^ostrane $expected" || fail "packaged ostrane --version"
echo "package $(basename "$deb"): Depends: $depends"
