# Front end over CMake. `make run` starts the feedback program, `make test` runs every test.
JOBS ?= $(shell nproc)
BUILD ?= build
TEST_BUILD ?= $(BUILD)/asan

.PHONY: all deps build run test bench clean format fuzz install

all: build

deps:
	@scripts/install-deps.sh

# Optimised build: programs in build/bin, libraries in build/lib.
build: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

# The optimised build installed under PREFIX: programs in bin/, libkvmail and its run-time
# modules in lib/, headers in include/kvmail/, the CMake package and kvmail.pc. DESTDIR stages
# it (packaging). A destination that cannot be written stops it before anything is copied.
PREFIX ?= /usr/local
install: build
	@cmake --install $(BUILD) --prefix $(PREFIX)

run: build
	@$(BUILD)/bin/feedback

# Sanitized build (AddressSanitizer + UndefinedBehaviorSanitizer) in build/asan, then every test.
test: deps
	@cmake -S . -B $(TEST_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKV_SANITIZE=ON \
		-DKV_ARTIFACTS_DIR=$(CURDIR)/$(BUILD)/artifacts >/dev/null
	@cmake --build $(TEST_BUILD) -j $(JOBS)
	@cd $(TEST_BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

# libFuzzer targets (clang, AddressSanitizer + UndefinedBehaviorSanitizer) in build/fuzz, each
# run for FUZZ_SECONDS, FUZZ_JOBS at a time; a finding fails with the target and its input file.
FUZZ_SECONDS ?= 60
FUZZ_BUILD ?= $(BUILD)/fuzz
FUZZ_JOBS ?= $(JOBS)
fuzz: deps
	@CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DKV_FUZZ=ON -DBUILD_TESTING=OFF >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzzers
	@FUZZ_JOBS=$(FUZZ_JOBS) fuzz/run-fuzzers.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

bench: build
	@cmake --build $(BUILD) -j $(JOBS) --target benchmarks

clean:
	rm -rf $(BUILD)

format:
	@find src tests bench -name '*.h' -o -name '*.cpp' | xargs clang-format -i
