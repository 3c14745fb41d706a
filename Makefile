# make run   installs what is missing, builds, and starts zumira.exe under Wine
# make test  installs what is missing, builds, and runs the whole test suite
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: deps configure build run test clean

deps:
	scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# The script reports the program's exit code (1 after the runtime-missing message).
run: build
	-scripts/run-under-wine.sh $(BUILD)/zumira.exe

test: build
	cd $(BUILD) && ctest --output-on-failure -j 4 --timeout 900

clean:
	rm -rf $(BUILD)
