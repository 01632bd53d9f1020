# SPDX-License-Identifier: GPL-3.0-or-later
# make          configure and build into build/ (the program is build/kuvertix)
# make run      install what building and running needs, build the program alone, start it
#               (through build/kuvertix-launcher)
# make package  build the program alone and the Debian package build/kuvertix_*.deb (cpack -G DEB)
# make test     install what is missing (the test tools too), build, run every test, the
#               sanitizer and fuzz runs
# make fuzz-long  each fuzz target to 10 million executions or FUZZ_SECONDS each
# make bench    build and run the benchmarks
# make windows  cross-build kuvertix.exe, its installer and portable zip, run the Windows tests under Wine
BUILD      ?= build
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?=

# The program alone: no tests, no benchmarks (and none of their tools needed).
PROGRAM_ONLY = -DKUVERTIX_TESTS=OFF -DKUVERTIX_BENCH=OFF
EVERYTHING   = -DKUVERTIX_TESTS=ON -DKUVERTIX_BENCH=ON

.PHONY: all deps deps-run configure build program run package test unit-tests sanitize fuzz fuzz-build fuzz-long windows bench format clean

all: build

deps:
	@bash scripts/install-deps.sh test

deps-run:
	@bash scripts/install-deps.sh run

configure:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

program:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(PROGRAM_ONLY) $(CMAKE_ARGS)
	cmake --build $(BUILD) -j $(JOBS)

# The launcher prepares ~/.local/share/Kuvertix (icons) and starts build/kuvertix in it.
run: deps-run
	$(MAKE) program
	$(BUILD)/kuvertix-launcher

package: program
	cd $(BUILD) && cpack -G DEB

unit-tests:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKUVERTIX_WERROR=ON \
	  $(EVERYTHING) $(CMAKE_ARGS)
	cmake --build $(BUILD) -j $(JOBS)
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# Unit tests once more under AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize:
	cmake -S . -B $(BUILD)-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKUVERTIX_WERROR=ON \
	  -DKUVERTIX_SANITIZE=ON -DKUVERTIX_TESTS=ON -DKUVERTIX_BENCH=OFF
	cmake --build $(BUILD)-asan -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(BUILD)-asan --output-on-failure -j $(JOBS) -L unit

fuzz-build:
	CC=clang-14 CXX=clang++-14 cmake -S . -B $(BUILD)-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DKUVERTIX_FUZZ=ON
	cmake --build $(BUILD)-fuzz -j $(JOBS)

# Each fuzz target for a bounded time (30 s) on its seed corpus; any finding fails.
fuzz: fuzz-build
	bash scripts/run-fuzz.sh $(BUILD)-fuzz

# Each fuzz target to 10 million executions, or FUZZ_SECONDS each when given
# (make fuzz-long FUZZ_SECONDS=600); prints executions and coverage per target.
fuzz-long: fuzz-build
	bash scripts/run-fuzz.sh --long $(BUILD)-fuzz

# MinGW-w64 cross build into $(BUILD)-windows (kuvertix.exe, Kuvertix-Setup-<version>.exe, the zip);
# the tests run under Wine in prefixes made there.
windows:
	cmake -S . -B $(BUILD)-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKUVERTIX_WERROR=ON
	cmake --build $(BUILD)-windows -j $(JOBS)
	ctest --test-dir $(BUILD)-windows --output-on-failure -j $(JOBS)

test: deps
	$(MAKE) unit-tests
	$(MAKE) sanitize
	$(MAKE) fuzz
	$(MAKE) windows

bench:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(EVERYTHING) $(CMAKE_ARGS)
	cmake --build $(BUILD) -j $(JOBS)
	bash scripts/run-bench.sh $(BUILD)

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD) $(BUILD)-asan $(BUILD)-fuzz $(BUILD)-windows
