# The two set-up commands: `make demo` and `make test`. Both install what they need first.
BUILD ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 30
PREFIX ?= /usr/local

.PHONY: all demo test unit-test asan-test fuzz-test deps build install bench clean

all: build

deps:
	@scripts/install-deps

build: deps
	@cmake -S . -B $(BUILD) -G Ninja >/dev/null
	@cmake --build $(BUILD)

demo: build
	@cd examples/demo && ../../$(BUILD)/qgate

test: build
	@ctest --test-dir $(BUILD) --output-on-failure -j4
	@$(MAKE) --no-print-directory asan-test
	@$(MAKE) --no-print-directory fuzz-test

asan-test: deps
	@cmake -S . -B $(ASAN_BUILD) -G Ninja -DQGATE_SANITIZE=ON >/dev/null
	@cmake --build $(ASAN_BUILD)
	@ctest --test-dir $(ASAN_BUILD) --output-on-failure -j4

fuzz-test: deps
	@scripts/run-fuzzers $(FUZZ_BUILD) $(FUZZ_SECONDS)

install: build
	@cmake --install $(BUILD) --prefix $(PREFIX)

bench: build
	@bench/run $(BUILD)

clean:
	@rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
