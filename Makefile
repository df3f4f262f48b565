# make run  : install missing Debian packages, build, start corvane
# make test : install missing Debian packages, build, run every test (plain and sanitizer builds)
# make bench: build and run the benchmarks
# make fuzz : build the libFuzzer targets with clang
# make screenshots: rerun the look test, writing its pictures to docs/screenshots

PACKAGES := $(shell grep -v '^\#' deps/debian-packages.txt)
JOBS ?= $(shell nproc)
BUILD := build
ASAN_BUILD := build-asan
FUZZ_BUILD := build-fuzz

.PHONY: deps configure build run test test-plain test-asan bench fuzz screenshots clean

deps:
	@missing=""; \
	for p in $(PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'install ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  sudo=""; [ "$$(id -u)" = 0 ] || sudo=sudo; \
	  echo "Installing:$$missing"; \
	  $$sudo apt-get update && DEBIAN_FRONTEND=noninteractive $$sudo apt-get install -y --no-install-recommends $$missing; \
	fi

$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/corvane

$(ASAN_BUILD)/build.ninja: | deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCORVANE_SANITIZE=ON

test-plain: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

test-asan: deps $(ASAN_BUILD)/build.ninja
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 900

test: test-plain test-asan

bench: build
	@for b in $(BUILD)/bench/corvane_bench_*; do if [ -f "$$b" ] && [ -x "$$b" ]; then "$$b" || exit 1; fi; done

$(FUZZ_BUILD)/build.ninja: | deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_FUZZ=ON

fuzz: deps $(FUZZ_BUILD)/build.ninja
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target corvane_fuzzers

# Each test in its own process (ctest): every one sets up its own language.
SCREENSHOT_TESTS := MainScreenLook|AssExportScreenTest|AvatarLibraryPageTest|FontLibraryScreenTest|SingerColorLook|EscapePodFlows|AssPreviewScreenTest|TypographySettingsDialogTest
screenshots: build
	mkdir -p docs/screenshots
	cd $(BUILD) && CORVANE_SCREENSHOT_DIR=$(CURDIR)/docs/screenshots ctest -j $(JOBS) --output-on-failure -R '^($(SCREENSHOT_TESTS))\.'

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
