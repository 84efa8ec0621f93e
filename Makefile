# Every target does its own set-up: dependencies from Debian packages, CMake configure, build.
# `make play` and `make test` are the two commands a fresh machine needs.
BUILD ?= build
ASAN_BUILD ?= build-asan
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: all deps build play test test-sanitize bench fuzz art clean

all: build

deps:
	@bash scripts/install-deps.sh

build: deps
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j$(JOBS)

play: build
	@bash scripts/play.sh $(BUILD)

test: build
	@ctest --test-dir $(BUILD) --output-on-failure

test-sanitize: deps
	@cmake -S . -B $(ASAN_BUILD) $(CMAKE_FLAGS) -DWENDLE_SANITIZE=ON -DWENDLE_BENCH=OFF >/dev/null
	@cmake --build $(ASAN_BUILD) -j$(JOBS)
	@ctest --test-dir $(ASAN_BUILD) --output-on-failure

bench: build
	@bash scripts/bench.sh $(BUILD)

fuzz: deps
	@bash scripts/fuzz.sh 60

art: build
	@cmake --build $(BUILD) --target art

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) build-fuzz
