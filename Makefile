# The commands of the README, and the steps behind them. Each installs what is missing first, and
# only what it needs: `make run` the packages that build and run the program, `make package` and
# `make install` those that make its installed files too, the others everything the tests need.
BUILD      ?= build
BUILD_ASAN ?= build-asan
BUILD_TSAN ?= build-tsan
BUILD_FUZZ ?= build-fuzz
JOBS       ?= $(shell nproc)
CMAKE_GEN  := -G Ninja
PREFIX     ?= /usr/local
DESTDIR    ?=

.PHONY: deps deps-run deps-package configure configure-run configure-package build program run package \
  installable install uninstall check-run-deps test unit-test sanitize-test tsan-test fuzz-test bench clean

CONFIGURE = cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo
# A build folder made by `make run`, `make package` or `make install` leaves out the tests, whose
# packages it did not install; one made before keeps its choices.
FRESH = $(if $(wildcard $(BUILD)/CMakeCache.txt),,-DWAVEPLUCK_TESTS=OFF -DWAVEPLUCK_BENCH=OFF)
# The build's manifest of what `make install` copied, path by path, for `make uninstall`.
MANIFEST = $(BUILD)/install_manifest_program.txt

deps:
	@scripts/install-deps run package test

deps-run:
	@scripts/install-deps run

deps-package:
	@scripts/install-deps run package

configure: deps
	@$(CONFIGURE) -DWAVEPLUCK_TESTS=ON -DWAVEPLUCK_BENCH=ON -DWAVEPLUCK_INSTALL_FILES=ON >/dev/null

configure-run: deps-run
	@$(CONFIGURE) $(FRESH) $(if $(FRESH),-DWAVEPLUCK_INSTALL_FILES=OFF) >/dev/null

configure-package: deps-package
	@$(CONFIGURE) $(FRESH) -DWAVEPLUCK_INSTALL_FILES=ON >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# Only the program: no test or benchmark stands between a fresh clone and the first window.
program: configure-run
	@cmake --build $(BUILD) -j $(JOBS) --target wavepluck

run: program
	@$(BUILD)/wavepluck

# The Debian package of the program, written into $(BUILD)/.
package: configure-package
	@cmake --build $(BUILD) -j $(JOBS) --target wavepluck wavepluck_desktop_files
	@cd $(BUILD) && cpack -G DEB

# What `make install` copies, built by the user: `make installable && sudo make install` then
# builds nothing as root (a build folder set up for it is not configured again).
installable:
	@if grep -qs '^WAVEPLUCK_INSTALL_FILES:BOOL=ON' $(BUILD)/CMakeCache.txt; then scripts/install-deps run package; \
	  else $(MAKE) --no-print-directory configure-package; fi
	@cmake --build $(BUILD) -j $(JOBS) --target wavepluck wavepluck_desktop_files

# The program, menu entry, icons, metainfo and man page under $(DESTDIR)$(PREFIX), as the package
# puts them under /usr (the program stripped, as there).
install: installable
	@rm -f $(MANIFEST)
	@DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)" --component program --strip

# Removes the files the last `make install` from this build folder copied, and nothing else (give it
# the same DESTDIR).
uninstall:
	@cmake -DMANIFEST="$(MANIFEST)" -DDESTDIR="$(DESTDIR)" -P cmake/uninstall.cmake

# Builds the program as `make run` does, in its own folder, and checks that every header, library
# and tool it used comes from the packages `make run` installs.
check-run-deps:
	@scripts/check-run-deps $(BUILD)-run-deps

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
