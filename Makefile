# The two set-up commands: `make demo` and `make test`. Both install what they need first:
# `make demo` only what building qgate and qgate-call and running them needs, and builds
# only those two programs; `make test` the rest, and builds and runs everything.
# `make deb` builds the Debian package qgate_<version>_<arch>.deb here.
# The developers' and CI's builds here treat warnings as errors (QGATE_WERROR);
# the package and a plain `cmake` do not.
BUILD ?= build
CLANG_BUILD ?= build-clang
CLANG_CXX ?= clang++-14
DEB_BUILD ?= build-deb
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 30
PREFIX ?= /usr/local
export BUILD ASAN_BUILD

.PHONY: all demo demo-deps demo-build test asan-build asan-test clang-test deb-test fuzz-test deps build install deb bench clean

all: build

deps:
	@scripts/install-deps test

demo-deps:
	@scripts/install-deps demo

# The build of `make test`: the programs, the tests and the benches.
build: deps
	@cmake -S . -B $(BUILD) -G Ninja -DQGATE_WERROR=ON -DQGATE_TESTS=ON -DQGATE_BENCH=ON >/dev/null
	@cmake --build $(BUILD)

# The demo's build, in the same directory: the two programs alone, without the
# tests' packages (GoogleTest, libvterm). `make test` adds the rest to it.
demo-build: demo-deps
	@cmake -S . -B $(BUILD) -G Ninja -DQGATE_WERROR=ON -DQGATE_TESTS=OFF -DQGATE_BENCH=OFF >/dev/null
	@cmake --build $(BUILD) --target qgate qgate-call

# The door in examples/demo/ through qgate-call, a caller's terminal that receives the
# Zmodem download into examples/demo/downloads/; contrib/ on the door's PATH for dsz.
demo: demo-build
	@cd examples/demo && PATH="$(CURDIR)/contrib:$$PATH" ../../$(BUILD)/qgate-call .

# Every stage below and shellcheck, then one verdict line: "N passed, 0 failed".
test: deps
	@scripts/run-tests

# A second compiler and the packagers' optimisation, so that neither breaks the
# build unseen: Debian 12's clang++ (14), Release, the programs and the unit tests.
clang-test: deps
	@CXX=$(CLANG_CXX) cmake -S . -B $(CLANG_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DQGATE_WERROR=ON -DQGATE_BENCH=OFF >/dev/null
	@cmake --build $(CLANG_BUILD) --target qgate qgate-call unit_tests
	@$(CLANG_BUILD)/tests/unit_tests --gtest_brief=1

asan-build: deps
	@cmake -S . -B $(ASAN_BUILD) -G Ninja -DQGATE_SANITIZE=ON -DQGATE_WERROR=ON >/dev/null
	@cmake --build $(ASAN_BUILD)

asan-test: asan-build
	@ctest --test-dir $(ASAN_BUILD) --output-on-failure -j4

fuzz-test: deps
	@scripts/run-fuzzers $(FUZZ_BUILD) $(FUZZ_SECONDS)

# The programs, the adapter, the man pages and the docs, built as the demo builds
# them: an install needs none of the tests' packages.
install: demo-deps
	@cmake -S . -B $(BUILD) -G Ninja -DQGATE_WERROR=ON -DQGATE_TESTS=OFF -DQGATE_BENCH=OFF >/dev/null
	@cmake --build $(BUILD)
	@cmake --install $(BUILD) --prefix $(PREFIX)

# The distribution's build flags, hardening included (fortify, stack protector,
# relro and bind-now), as a Debian package is built; stripped by cpack.
DEB_BUILD_MAINT_OPTIONS ?= hardening=+all
export DEB_BUILD_MAINT_OPTIONS
# Every time in the package is the commit's (the changelog's outside a git
# checkout), so that two builds of one commit give the same bytes.
SOURCE_DATE_EPOCH ?= $(shell git log -1 --format=%ct 2>/dev/null || dpkg-parsechangelog -l contrib/debian/changelog -STimestamp)
export SOURCE_DATE_EPOCH
deb: deps
	@cmake -S . -B $(DEB_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=None -DQGATE_TESTS=OFF -DQGATE_BENCH=OFF \
		-DCMAKE_CXX_FLAGS="$$(dpkg-buildflags --get CPPFLAGS) $$(dpkg-buildflags --get CXXFLAGS)" \
		-DCMAKE_EXE_LINKER_FLAGS="$$(dpkg-buildflags --get LDFLAGS)" >/dev/null
	@cmake --build $(DEB_BUILD)
	@cd $(DEB_BUILD) && cpack -G DEB >/dev/null
	@cp $(DEB_BUILD)/qgate_*.deb .
	@ls qgate_*.deb

# The package as `make deb` builds it, hardened and stripped: no lintian tag down to
# the informational ones (hardening, unneeded sections, changelog, ...).
deb-test: deb
	@lintian --display-info --fail-on error,warning,info $(DEB_BUILD)/qgate_*.deb

bench: build
	@bench/run $(BUILD)

clean:
	@rm -rf $(BUILD) $(CLANG_BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(DEB_BUILD)
