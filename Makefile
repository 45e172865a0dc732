# The two commands of the README, and the steps behind them. Each installs what is missing first.
BUILD      ?= build
BUILD_ASAN ?= build-asan
BUILD_TSAN ?= build-tsan
BUILD_FUZZ ?= build-fuzz
JOBS       ?= $(shell nproc)
CMAKE_GEN  := -G Ninja

.PHONY: deps configure build run package test unit-test sanitize-test tsan-test fuzz-test bench clean

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# Only the program: no test or benchmark stands between a fresh clone and the first window.
run: configure
	@cmake --build $(BUILD) -j $(JOBS) --target wavepluck
	@$(BUILD)/wavepluck

# The Debian package of the program, written into $(BUILD)/.
package: configure
	@cmake --build $(BUILD) -j $(JOBS) --target wavepluck wavepluck_desktop_files
	@cd $(BUILD) && cpack -G DEB

# Every test: the whole suite, the headless tests under ASan+UBSan, the threaded ones under TSan,
# and bounded fuzz runs of the settings reader and the control socket's words.
test: unit-test sanitize-test tsan-test fuzz-test

unit-test: build
	@cd $(BUILD) && ctest --output-on-failure -j 2

sanitize-test: deps
	@cmake -S . -B $(BUILD_ASAN) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DWAVEPLUCK_SANITIZE=address,undefined \
	  -DWAVEPLUCK_APP=OFF -DWAVEPLUCK_BENCH=OFF >/dev/null
	@cmake --build $(BUILD_ASAN) -j $(JOBS)
	@cd $(BUILD_ASAN) && ctest --output-on-failure -j 2 -L unit

tsan-test: deps
	@cmake -S . -B $(BUILD_TSAN) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWAVEPLUCK_SANITIZE=thread \
	  -DWAVEPLUCK_APP=OFF -DWAVEPLUCK_BENCH=OFF >/dev/null
	@cmake --build $(BUILD_TSAN) -j $(JOBS)
	@cd $(BUILD_TSAN) && ctest --output-on-failure -L threads

fuzz-test: deps
	@CC=clang CXX=clang++ cmake -S . -B $(BUILD_FUZZ) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DWAVEPLUCK_FUZZ=ON -DWAVEPLUCK_APP=OFF -DWAVEPLUCK_BENCH=OFF >/dev/null
	@cmake --build $(BUILD_FUZZ) -j $(JOBS) --target settings_fuzz control_fuzz
	@cd $(BUILD_FUZZ) && ctest --output-on-failure -L fuzz

bench: build
	@for b in $(BUILD)/bench/*_bench; do echo "== $$b"; $$b || exit 1; done

clean:
	rm -rf $(BUILD) $(BUILD_ASAN) $(BUILD_TSAN) $(BUILD_FUZZ)
