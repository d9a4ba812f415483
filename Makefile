# The two commands a newcomer needs:  make demo  and  make test.  Both set everything up first.
BUILD_DIR ?= build
BUILD_TYPE ?= Release
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all setup configure build demo test bench snapshots clean

all: build

setup:
	@SKIP_CONFIGURE=1 bash scripts/setup.sh

configure: setup
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) --parallel $(JOBS)

# The main job: render a built-in drum loop through every factory preset, with pictures, into out/demo.
demo: build
	@bash scripts/demo.sh $(BUILD_DIR) out/demo

test: build
	@cd $(BUILD_DIR) && xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure --parallel $(JOBS)

# The benchmark table (docs/PERFORMANCE.md explains it).
bench: build
	@$(BUILD_DIR)/bench/zel-bench --benchmark_counters_tabular=false

# PNG pictures of the editor at scale 1 and 2, headless.
snapshots: build
	@$(BUILD_DIR)/tools/editor-snapshots $(BUILD_DIR)/snapshots

clean:
	@rm -rf $(BUILD_DIR)

# libFuzzer on the saved-state restore (clang, AddressSanitizer + UndefinedBehaviorSanitizer).
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 60
.PHONY: fuzz
fuzz: setup
	@CC=clang-14 CXX=clang++-14 cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DZEL_FUZZ=ON -DZEL_SANITIZE="address;undefined" -DZEL_BUILD_TESTS=OFF -DZEL_BUILD_TOOLS=OFF >/dev/null
	@cmake --build $(FUZZ_DIR) --parallel $(JOBS) --target StateRestoreFuzzer
	@bash scripts/fuzz.sh $(FUZZ_DIR) $(FUZZ_SECONDS)
