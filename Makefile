# Two entry points for a fresh Debian 12 machine: `make run` and `make test`.
BUILD := build
JOBS  := $(shell nproc)

.PHONY: all deps build run test test-host test-js test-e2e test-sanitize bench samples clean

all: build

deps:
	tools/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

# A small demo night to open with "Open a folder…".
samples:
	@[ -d samples ] || node tools/gen-session.js --out samples --size small

run: build samples
	$(BUILD)/src/quelmo-viewer

test: build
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
	@for f in bench/*.bench.js; do node $$f || exit 1; done

clean:
	rm -rf $(BUILD) dist/static/vendor
