# Two entry points for a fresh Debian 12 machine: `make run` and `make test`.
BUILD := build
JOBS  := $(shell nproc)

.PHONY: all deps build program run package web screenshot figures test test-host test-js test-e2e test-sanitize bench fuzz samples clean

all: build

deps:
	tools/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

# The program and the document only. A new build folder is configured
# without the test and benchmark programs (and their packages); one that has
# them keeps them, and `make test` adds them to one that has not.
program:
	tools/install-deps.sh run
	@[ -f $(BUILD)/CMakeCache.txt ] || cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
	cmake --build $(BUILD) -j $(JOBS) --target quelmo-viewer

# A small demo night to open with "Open a folder…".
samples:
	@[ -d samples ] || node tools/gen-session.js --out samples --size small

run: program samples
	$(BUILD)/src/quelmo-viewer

# The Debian package, written into $(BUILD)/.
package: build
	cmake --build $(BUILD) --target package

# The viewer for browsers, as a folder and a zip of it, written into $(BUILD)/web/.
web: build
	cmake --build $(BUILD) --target web

# The README's sample figures in each theme, docs/figure-dark.png and docs/figure-light.png.
figures: build
	node tools/figure-samples.js

# The window's screenshot for software centres, packaging/linux/screenshot.png.
screenshot: build
	tools/screenshot.sh $(BUILD)

test: build web
	$(MAKE) --no-print-directory test-host test-js test-e2e test-sanitize

test-host:
	cd $(BUILD) && ctest --output-on-failure

test-js:
	node --test tests/js/

test-e2e:
	node --test tests/e2e/

# The core and its unit tests under AddressSanitizer and UndefinedBehaviorSanitizer,
# in a build of their own.
SANITIZE_BUILD := $(BUILD)/sanitize
test-sanitize: deps
	cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=Debug -DQUELMO_SANITIZE=ON >/dev/null
	cmake --build $(SANITIZE_BUILD) -j $(JOBS) --target core_tests
	UBSAN_OPTIONS=print_stacktrace=1 $(SANITIZE_BUILD)/tests/host/core/core_tests

bench: build
	@tools/install-deps.sh bench
	@for f in bench/*.bench.js; do node $$f || exit 1; done

# A long fuzz run of the FITS reader and slit renderer, not part of `make test`:
# FUZZ_SECONDS of mutated files; faults and their inputs go to build/fuzz.
# More options (--inputs, --seed, --corpus, --watchdog) through FUZZ_ARGS.
FUZZ_SECONDS := 600
fuzz:
	node tests/fuzz/fits-fuzz.js --seconds $(FUZZ_SECONDS) $(FUZZ_ARGS)

clean:
	rm -rf $(BUILD) dist/static/vendor
