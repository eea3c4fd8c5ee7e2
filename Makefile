# KetraInstaller: everything starts here.
#   make demo   build the installers and run the sample install under Wine
#   make test   build and run every test (unit and end-to-end under wine64, then the win32 stage)
#   make bench  extraction benchmark (ours under wine64, native 7zz, NSIS); writes bench/RESULTS.md
SHELL := /bin/bash
JOBS ?= $(shell nproc)
BUILD := build
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=Release
# Debian's python3: the packer and the tests need its python3-pefile.
PYTHON ?= /usr/bin/python3

.PHONY: all setup configure build build-win32 build-win64 test test-win64 test-win32 demo bench clean help

all: build

help:
	@sed -n '2,4p' Makefile

setup:
	@tools/setup.sh

$(BUILD)/%/build.ninja: CMakeLists.txt | setup
	cmake -S . -B $(BUILD)/$* -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-$*.cmake $(CMAKE_FLAGS)

configure: $(BUILD)/win32/build.ninja $(BUILD)/win64/build.ninja

build-win64: setup $(BUILD)/win64/build.ninja
	cmake --build $(BUILD)/win64 -j $(JOBS)

build-win32: setup $(BUILD)/win32/build.ninja
	cmake --build $(BUILD)/win32 -j $(JOBS)

build: build-win64 build-win32

test-win64: build
	cd $(BUILD)/win64 && ctest --output-on-failure -j $(JOBS) --timeout 1800

# The shipped 32-bit installer under wine32 through qemu-i386: slow (about a
# minute per process start), and never at the same time as the win64 tests.
test-win32: build
	tools/win32-stage.sh

test:
	$(MAKE) test-win64
	$(MAKE) test-win32

demo: build
	$(PYTHON) tools/demo.py

# Not part of test: it takes minutes and measures, it does not check.
bench: build-win64
	$(PYTHON) bench/extract_bench.py

clean:
	rm -rf $(BUILD)/win32 $(BUILD)/win64 $(BUILD)/wine $(BUILD)/wine32
