# The two commands a newcomer needs:  make demo  and  make test.  Both set everything up first:
# make demo (and make install) only what the plug-ins and the renderer need, make test everything.
BUILD_DIR ?= build
BUILD_TYPE ?= Release
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all setup setup-plugins configure configure-plugins build build-plugins demo test bench snapshots clean \
	install uninstall package

all: build

# Everything: plug-ins, tools, tests and benchmarks.
setup:
	@SKIP_CONFIGURE=1 bash scripts/setup.sh test

configure: setup
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DZEL_BUILD_TESTS=ON -DZEL_BUILD_BENCHMARKS=ON \
	    $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) --parallel $(JOBS)

# Only the plug-in formats and the tools (renderer, window pictures), in the same build folder.
setup-plugins:
	@SKIP_CONFIGURE=1 bash scripts/setup.sh build

configure-plugins: setup-plugins
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DZEL_BUILD_TESTS=OFF -DZEL_BUILD_BENCHMARKS=OFF \
	    $(CMAKE_FLAGS) >/dev/null

build-plugins: configure-plugins
	@cmake --build $(BUILD_DIR) --parallel $(JOBS)

# The main job: render a built-in drum loop through every factory preset, with pictures, into out/demo.
demo: build-plugins
	@bash scripts/demo.sh $(BUILD_DIR) out/demo

test: build
	@cd $(BUILD_DIR) && xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure --parallel $(JOBS) -LE host-check

# Tests in real hosts whose own start-up is not dependable enough for make test (Ardour renders).
.PHONY: host-check
host-check: build
	@cd $(BUILD_DIR) && xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure -L host-check

# The benchmark tables, per instruction set this CPU runs (docs/PERFORMANCE.md explains them).
bench: build
	@$(BUILD_DIR)/bench/zel-bench --benchmark_counters_tabular=false
	@bash scripts/render-bench.sh $(BUILD_DIR)
	@bash scripts/lv2-bench.sh $(BUILD_DIR)

# PNG pictures of the editor at scale 1 and 2, headless.
snapshots: build-plugins
	@$(BUILD_DIR)/tools/editor-snapshots $(BUILD_DIR)/snapshots

clean:
	@rm -rf $(BUILD_DIR)

# Installing (README, "Installing"): per user by default, PREFIX=/usr for the system; DESTDIR honoured.
install: build-plugins
	@bash scripts/install.sh install $(BUILD_DIR)

uninstall:
	@bash scripts/install.sh uninstall $(BUILD_DIR)

# The Debian package, build/zel-dizaruror_<version>_<arch>.deb, checked with lintian.
package: build
	@cd $(BUILD_DIR) && cpack -G DEB >/dev/null && ls -1 $(CURDIR)/$(BUILD_DIR)/*.deb
	@lintian --fail-on error $(BUILD_DIR)/*.deb

# Sanitizer builds (clang 14), each in its own folder:
#   make sanitize  - every test under AddressSanitizer + UndefinedBehaviorSanitizer, then the fuzzers
#   make fuzz      - only the fuzz targets of that build, FUZZ_SECONDS each (docs/FUZZING.md)
#   make tsan      - the concurrency tests under ThreadSanitizer
ASAN_DIR ?= build-asan
TSAN_DIR ?= build-tsan
FUZZ_SECONDS ?= 60
SANITIZER_ENV = UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:suppressions=$(CURDIR)/sanitizers/ubsan.supp \
	ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=suppressions=$(CURDIR)/sanitizers/lsan.supp \
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$(CURDIR)/sanitizers/tsan.supp
CLANG = CC=clang-14 CXX=clang++-14

.PHONY: sanitize fuzz tsan configure-asan
configure-asan: setup
	@$(CLANG) cmake -S . -B $(ASAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEL_SANITIZE="address;undefined" \
	    -DZEL_FUZZ=ON -DZEL_VST3_MANIFEST=OFF -DZEL_BUILD_BENCHMARKS=OFF >/dev/null

# JUCE's build-time helpers (manifest writers) run sanitized too; their leaks are not ours to judge.
sanitize: configure-asan
	@ASAN_OPTIONS=detect_leaks=0 cmake --build $(ASAN_DIR) --parallel $(JOBS)
	@cd $(ASAN_DIR) && $(SANITIZER_ENV) xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure --parallel $(JOBS) -LE host-check
	@bash scripts/fuzz.sh $(ASAN_DIR) $(FUZZ_SECONDS)

fuzz: configure-asan
	@cmake --build $(ASAN_DIR) --parallel $(JOBS) --target StateRestoreFuzzer ClassInfoRestoreFuzzer RenderReadFuzzer
	@bash scripts/fuzz.sh $(ASAN_DIR) $(FUZZ_SECONDS)

tsan: setup
	@$(CLANG) cmake -S . -B $(TSAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEL_SANITIZE=thread \
	    -DZEL_VST3_MANIFEST=OFF -DZEL_BUILD_BENCHMARKS=OFF -DZEL_BUILD_TOOLS=OFF >/dev/null
	@cmake --build $(TSAN_DIR) --parallel $(JOBS) --target ZelConcurrencyTests
	@$(SANITIZER_ENV) $(TSAN_DIR)/tests/ZelConcurrencyTests
