# The two commands of README.md: `make demo` and `make test`. Both install what a fresh
# Debian 12 machine lacks, configure with CMake presets and build with Ninja.
#
# `make demo`, `make install` and `make deb` share the optimised build of the programs alone
# (preset demo, build/demo): no tests, no sanitizers, so a first run is quick. `make test` is the
# Debug build with the sanitizers and every test.

PREFIX ?= /usr/local

.PHONY: all deps build test demo bench fuzz format clean programs-deps programs install deb \
  windows test-windows

all: build

deps:
	@scripts/install-deps

build: deps
	cmake --preset dev
	cmake --build --preset dev

test: build
	ctest --preset dev

demo: programs-deps
	cmake --preset demo
	cmake --build --preset demo --target ostrane ostrane-device
	build/demo/apps/ostrane/ostrane download --driver sim --neuron-id 0102030405AB \
	  --xif examples/demo.xif --nxe examples/demo.nxe

programs-deps:
	@scripts/install-deps --programs

programs: programs-deps
	cmake --preset demo
	cmake --build --preset demo

# PREFIX is where the programs will live; DESTDIR, if given, is the root the files are staged
# under (a package's tree), as with any Makefile's install.
install: programs
	DESTDIR="$(DESTDIR)" cmake --install build/demo --prefix "$(PREFIX)"

# A Debian package of the programs (build/demo/ostrane_VERSION_ARCH.deb), its dependencies
# found by dpkg-shlibdeps.
deb: programs
	cd build/demo && cpack -G DEB

bench: deps
	cmake --preset release
	cmake --build --preset release
	scripts/run-benchmarks build/release

fuzz: deps
	cmake --preset fuzz
	cmake --build --preset fuzz
	scripts/run-fuzzers build/fuzz $${FUZZ_SECONDS:-10}

# The COM control for 64-bit and 32-bit Windows (MinGW-w64), tested under Wine: docs/windows.md.
# build/windows/ostrane.dll and build/windows/x86/ostrane.dll.
windows:
	@scripts/install-deps --windows
	cmake --preset windows
	cmake --build --preset windows
	cmake --preset windows-x86
	cmake --build --preset windows-x86

# The IP-852 step downloads to the Linux ostrane-device of build/demo (the programs target).
test-windows: windows programs
	OSTRANE_DEVICE=build/demo/apps/ostrane-device/ostrane-device scripts/test-windows

format:
	find control engine files platform driver lon sim apps tests bench windows \
	  -name '*.h' -o -name '*.cpp' | xargs clang-format -i

clean:
	rm -rf build
