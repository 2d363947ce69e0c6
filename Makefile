# Halcyra: `make run` builds and starts the app, `make test` builds and runs every test.
BUILD_DIR ?= build/dev
JOBS ?= $(shell nproc)

# The C++ the formatter checks: everything tracked under src/, tests/ and bench/.
CLANG_FORMAT ?= clang-format-14
FORMAT_FILES = git ls-files -- 'src/*.h' 'src/*.cpp' 'tests/*.h' 'tests/*.cpp' 'bench/*.h' 'bench/*.cpp'

.PHONY: deps deps-run configure configure-app build run test bench clean format check-format qml-lint asan tsan

deps:
	@scripts/install-deps

deps-run:
	@scripts/install-deps run

# CMake runs once per build folder: after that the build runs it again by
# itself whenever a CMakeLists.txt changed. `make run` configures the app
# alone (no tests, no benchmarks: their packages are `make test`'s); `make
# test` and `make build` configure the tests too, once, in the same folder.
configure-app: deps-run
	@[ -f $(BUILD_DIR)/build.ninja ] || \
		cmake --preset dev -DHALCYRA_BUILD_TESTS=OFF -DHALCYRA_BUILD_BENCH=OFF >/dev/null

configure: deps
	@[ -f $(BUILD_DIR)/build.ninja ] && grep -qs '^HALCYRA_BUILD_TESTS:BOOL=ON' $(BUILD_DIR)/CMakeCache.txt || \
		cmake --preset dev -DHALCYRA_BUILD_TESTS=ON -DHALCYRA_BUILD_BENCH=ON >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

# Builds the program and its renderer helper (what `cmake --install` installs),
# nothing more, and starts it.
run: configure-app
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target halcyra halcyra-renderer-question
	@scripts/run-app $(BUILD_DIR)/src/app/halcyra

# Every test has its own ctest TIMEOUT (halcyra_add_test); --timeout covers
# any other. After the run, every skipped test function is named, and a skip
# for anything but a need absent from this machine fails the run.
test: build check-format qml-lint
	@rm -f $(BUILD_DIR)/Testing/functions/*.txt
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 300; status=$$?; \
		cd $(CURDIR) && scripts/test-skips $(BUILD_DIR)/Testing/functions || status=1; exit $$status

bench: build
	@for b in $(BUILD_DIR)/bench/*/bench_*; do [ -x "$$b" ] && "$$b"; done

# The sanitizer runs (not part of `make test`): the whole suite under address and
# undefined-behaviour sanitizers, the threaded tests under the thread sanitizer.
# Suppressions in scripts/sanitizers/ cover only Qt and system libraries.
asan: deps
	@cmake --preset asan >/dev/null
	@cmake --build build/asan -j $(JOBS)
	@ctest --preset asan -j $(JOBS)

tsan: deps
	@cmake --preset tsan >/dev/null
	@cmake --build build/tsan -j $(JOBS) --target $$(scripts/sanitizers/tsan-tests)
	@ctest --preset tsan -j $(JOBS)

format:
	@$(FORMAT_FILES) | xargs -r $(CLANG_FORMAT) -i

# Fails on any file the committed .clang-format would change.
check-format: deps
	@$(FORMAT_FILES) | xargs -r $(CLANG_FORMAT) --dry-run --Werror

# qmllint over every QML module of ours with the build's import paths and
# type information (scripts/qml-lint); fails on any warning in our QML.
qml-lint: build
	@scripts/qml-lint $(BUILD_DIR)

clean:
	@rm -rf build
