# The two set-up commands: `make demo` and `make test`. Both install what they need first.
# `make deb` builds the Debian package qgate_<version>_<arch>.deb here.
BUILD ?= build
DEB_BUILD ?= build-deb
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 30
PREFIX ?= /usr/local

.PHONY: all demo test unit-test asan-test fuzz-test deps build install deb bench clean

all: build

deps:
	@scripts/install-deps

build: deps
	@cmake -S . -B $(BUILD) -G Ninja >/dev/null
	@cmake --build $(BUILD)

# The door in examples/demo/ through qgate-call, a caller's terminal that receives the
# Zmodem download into examples/demo/downloads/; contrib/ on the door's PATH for dsz.
demo: build
	@cd examples/demo && PATH="$(CURDIR)/contrib:$$PATH" ../../$(BUILD)/qgate-call .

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

deb: deps
	@cmake -S . -B $(DEB_BUILD) -G Ninja -DQGATE_TESTS=OFF >/dev/null
	@cmake --build $(DEB_BUILD)
	@cd $(DEB_BUILD) && cpack -G DEB >/dev/null
	@cp $(DEB_BUILD)/qgate_*.deb .
	@ls qgate_*.deb

bench: build
	@bench/run $(BUILD)

clean:
	@rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(DEB_BUILD)
