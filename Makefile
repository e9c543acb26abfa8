# The two commands of README.md: `make demo` and `make test`. Both install what a fresh
# Debian 12 machine lacks, configure with CMake presets and build with Ninja.

.PHONY: all deps build test demo bench fuzz format clean windows test-windows

all: build

deps:
	@scripts/install-deps

build: deps
	cmake --preset dev
	cmake --build --preset dev

test: build
	ctest --preset dev

demo: build
	build/dev/apps/ostrane/ostrane download --driver sim --neuron-id 0102030405AB \
	  --xif examples/demo.xif --nxe examples/demo.nxe

bench: deps
	cmake --preset release
	cmake --build --preset release
	scripts/run-benchmarks build/release

fuzz: deps
	cmake --preset fuzz
	cmake --build --preset fuzz
	scripts/run-fuzzers build/fuzz $${FUZZ_SECONDS:-10}

# The COM control for 64-bit Windows (MinGW-w64), tested under Wine: docs/windows.md.
windows:
	@scripts/install-deps --windows
	cmake --preset windows
	cmake --build --preset windows

test-windows: windows
	scripts/test-windows build/windows

format:
	find control engine files platform driver lon sim apps tests bench windows \
	  -name '*.h' -o -name '*.cpp' | xargs clang-format -i

clean:
	rm -rf build
