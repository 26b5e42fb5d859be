# Zo Bootstrapper: thin entry over CMake.
#   make demo   install what is missing, build what the demo needs (output in
#               build/demo-build.log), boot the demo in QEMU
#   make test   install what is missing, build everything, run every test
#   make fuzz   run every fuzz target for FUZZ_SECONDS (default 60) each,
#               FUZZ_JOBS (default 1) of them at once
#   make bench  run the benchmarks and print their figures
#   make install, make uninstall   PREFIX (default /usr/local), DESTDIR
BUILD := $(CURDIR)/build
BIN := $(BUILD)/bin
JOBS ?= $(shell nproc)
BUILD_NUMBER := $(shell git -C $(CURDIR) rev-list --count HEAD 2>/dev/null || echo 0)
FUZZ_SECONDS ?= 60
FUZZ_JOBS ?= 1

# The builds' configurations are CMakePresets.json's (build/NAME, the
# outputs in build/bin); the build number changes with every commit.
CONFIGURE_TARGET := cmake -S $(CURDIR) --preset target -DZO_BUILD_NUMBER=$(BUILD_NUMBER)
CONFIGURE_HOST := cmake -S $(CURDIR) --preset host
DEMO_LOG := $(BUILD)/demo-build.log
STEP := $(CURDIR)/scripts/step.sh $(DEMO_LOG)
PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: all deps target host demo test fuzz bench clean install uninstall

all: target host

deps:
	@$(CURDIR)/scripts/install-deps.sh

target: deps
	$(CONFIGURE_TARGET)
	cmake --build $(BUILD)/target -j $(JOBS)

host: deps
	$(CONFIGURE_HOST)
	cmake --build $(BUILD)/host -j $(JOBS)

# The fuzz targets' own clang tree is built from inside the run: it gets
# the same number of jobs. The QEMU scenarios share the machine slots that
# the host configure step sized to this machine (qemu_machines.json).
test: target host
	CMAKE_BUILD_PARALLEL_LEVEL=$(JOBS) ctest --test-dir $(BUILD)/host --output-on-failure -j $(JOBS) \
	  --resource-spec-file $(BUILD)/host/qemu_machines.json

# The demo builds the board build and the two tools it runs, not the
# tests; one line a step, the compilers' output in the log.
demo:
	@rm -f $(DEMO_LOG)
	@echo "demo: build output goes to $(DEMO_LOG)"
	@$(STEP) "demo: installing missing packages" $(CURDIR)/scripts/install-deps.sh
	@$(STEP) "demo: configuring the board build" $(CONFIGURE_TARGET)
	@$(STEP) "demo: building the loader and the guests" cmake --build $(BUILD)/target -j $(JOBS)
	@$(STEP) "demo: configuring the host build" $(CONFIGURE_HOST)
	@$(STEP) "demo: building zo-image and zo-run" \
	  cmake --build $(BUILD)/host -j $(JOBS) --target zo-image zo_run
	@$(CURDIR)/scripts/demo.sh

fuzz: deps
	cmake -S $(CURDIR) --preset fuzz
	cmake --build $(BUILD)/fuzz -j $(JOBS) --target fuzzers
	FUZZ_SECONDS=$(FUZZ_SECONDS) FUZZ_JOBS=$(FUZZ_JOBS) $(CURDIR)/fuzz/run.sh $(BUILD)/fuzz

bench: target host
	CMAKE_BUILD_PARALLEL_LEVEL=$(JOBS) BENCH_TREE=$(BUILD)/bench $(CURDIR)/bench/run.sh

# The tools, the loader and its debug file, the guests, the kernel's header
# with its pkg-config file, the manual pages and the completions below
# DESTDIR/PREFIX (scripts/install.sh has the list); uninstall removes
# exactly those again.
install: target host
	$(CURDIR)/scripts/install.sh install "$(PREFIX)" "$(BIN)" "$(DESTDIR)"

uninstall:
	$(CURDIR)/scripts/install.sh uninstall "$(PREFIX)" "$(BIN)" "$(DESTDIR)"

clean:
	rm -rf $(BUILD)/target $(BUILD)/host $(BUILD)/fuzz $(BUILD)/bench $(BIN)
