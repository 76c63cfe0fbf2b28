# Entry points for a fresh machine:
#   make demo         build (Release) and render examples/demo.cfg into demo-out/
#   make demo-frame   make demo, then docs/demo_frame.png from frame 7 (docs/frame_png.sh)
#   make test         build and run every test through ctest
#   make test-sanitize  every test under AddressSanitizer + UBSan (build-san/)
#   make test-thread  ThreadSanitizer build of the program and the tests of
#                     the threaded frame loop (workers, ordered commits)
#   make bench        speed against ffmpeg and a raw-write baseline (bench/README.md)
#   make fuzz         run each fuzz target for a bounded time (clang)
#   make install      install into PREFIX (default /usr/local): both programs,
#                     manual pages docs/zentrova.1, docs/zentrova-analyze.1 and README.txt
#
# CMAKE_FLAGS passes extra options to the configure steps of build,
# release, test-sanitize and test-thread, e.g. make test CMAKE_FLAGS=-DZENTROVA_WERROR=ON.

BUILD ?= build
RELEASE_BUILD ?= build-release
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX ?= /usr/local
CMAKE_FLAGS ?=
# Builds use Ninja when it is installed: it compiles the test programs'
# files while the library is still being compiled, where make waits for the
# library first. A build folder keeps the generator it was made with.
NINJA := $(shell command -v ninja 2>/dev/null)
generator = $(if $(wildcard $(1)/CMakeCache.txt),,$(if $(NINJA),-G Ninja))
# ctest runs twice as many tests as there are cores: many tests spend their
# time waiting (on a pipe, a signal, a decoder starting, a pause that a live
# capture must survive), and a waiting test leaves its core to another.
TEST_JOBS ?= $(shell echo $$(( $(JOBS) * 2 )))

.PHONY: all build release demo demo-frame test test-sanitize test-thread bench fuzz install clean

all: build

build:
	cmake -S . -B $(BUILD) $(call generator,$(BUILD)) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

release:
	cmake -S . -B $(RELEASE_BUILD) $(call generator,$(RELEASE_BUILD)) -DCMAKE_BUILD_TYPE=Release -DZENTROVA_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build $(RELEASE_BUILD) -j $(JOBS) --target zentrova zentrova-analyze

demo: release
	mkdir -p demo-out
	cd examples && ../$(RELEASE_BUILD)/zentrova -F demo.cfg -O "OUT_DIR ../demo-out"
	@echo "Frames written to demo-out/"

demo-frame: demo
	docs/frame_png.sh demo-out/demo_000007.ppm docs/demo_frame.png

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(TEST_JOBS)

test-sanitize:
	cmake -S . -B build-san $(call generator,build-san) -DCMAKE_BUILD_TYPE=Debug -DZENTROVA_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build build-san -j $(JOBS)
	cd build-san && ctest --output-on-failure -j $(JOBS)

# The program itself runs under ThreadSanitizer in threads_test (THREADS 1
# against THREADS 3); only the targets those tests need are built. Each of
# these files keeps a test program of its own (ZENTROVA_OWN_PROGRAM_TESTS in
# CMakeLists.txt), so that no other test runs here.
TSAN_TESTS = ordered_frames_test threads_test writer_threads_test
test-thread:
	cmake -S . -B build-tsan $(call generator,build-tsan) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZENTROVA_TSAN=ON $(CMAKE_FLAGS)
	cmake --build build-tsan -j $(JOBS) --target zentrova $(TSAN_TESTS)
	cd build-tsan && TSAN_OPTIONS="$${TSAN_OPTIONS:+$$TSAN_OPTIONS:}halt_on_error=1" ctest --output-on-failure -j $(JOBS) \
	    -E '_NOT_BUILT$$|^install_layout$$|^clang_format$$'

bench: release
	bench/run.sh $(RELEASE_BUILD)/zentrova

fuzz:
	bash fuzz/run.sh $(or $(FUZZ_SECONDS),60)

install: release
	cmake --install $(RELEASE_BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD) $(RELEASE_BUILD) build-san build-tsan build-fuzz demo-out
