# Every target does its own set-up: dependencies from Debian packages, CMake configure, build.
# `make play` and `make test` are the two commands a fresh machine needs.
BUILD ?= build
ASAN_BUILD ?= build-asan
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo
# `make play SERVER=host:port` joins that match server instead of a local one.
SERVER ?=
# `make server PORT=n` hosts on another UDP port than the game's own.
PORT ?= 12234

.PHONY: all deps build play server test test-sanitize bench fuzz art clean

all: build

deps:
	@bash scripts/install-deps.sh

build: deps
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j$(JOBS)

play: build
	@bash scripts/play.sh $(BUILD) $(SERVER)

server: build
	@bash scripts/server.sh $(BUILD) $(PORT)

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
