# Entry points for a fresh machine:
#   make demo   build (Release) and render examples/demo.cfg into demo-out/
#   make test   build and run every test through ctest
#   make bench  frames per second against ffmpeg (see bench/README)
#   make fuzz   run each fuzz target for a bounded time (clang)

BUILD ?= build
RELEASE_BUILD ?= build-release
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all build release demo test test-sanitize bench fuzz clean

all: build

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

release:
	cmake -S . -B $(RELEASE_BUILD) -DCMAKE_BUILD_TYPE=Release -DZENTROVA_TESTS=OFF
	cmake --build $(RELEASE_BUILD) -j $(JOBS) --target zentrova

demo: release
	mkdir -p demo-out
	cd examples && ../$(RELEASE_BUILD)/zentrova -F demo.cfg -O "OUT_DIR ../demo-out"
	@echo "Frames written to demo-out/"

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-sanitize:
	cmake -S . -B build-san -DCMAKE_BUILD_TYPE=Debug -DZENTROVA_SANITIZE=ON
	cmake --build build-san -j $(JOBS)
	cd build-san && ctest --output-on-failure -j $(JOBS)

bench: release
	bench/run.sh $(RELEASE_BUILD)/zentrova

fuzz:
	bash fuzz/run.sh $(or $(FUZZ_SECONDS),60)

clean:
	rm -rf $(BUILD) $(RELEASE_BUILD) build-san build-fuzz demo-out
