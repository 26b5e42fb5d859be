# Zo Bootstrapper: thin entry over CMake.
#   make demo   install what is missing, build what the demo needs (output in
#               build/demo-build.log), boot the demo in QEMU
#   make test   install what is missing, build everything, run every test
#   make fuzz   run every fuzz target for FUZZ_SECONDS (default 60) each,
#               FUZZ_JOBS (default 1) of them at once
#   make bench  run the benchmarks and print their figures
#   make install, make uninstall   PREFIX (default /usr/local), DESTDIR
#   make help   what each target does and the variables they take
BUILD := $(CURDIR)/build
BIN := $(BUILD)/bin
JOBS ?= $(shell nproc)
BUILD_NUMBER := $(shell git -C $(CURDIR) rev-list --count HEAD 2>/dev/null || echo 0)
FUZZ_SECONDS ?= 60
FUZZ_JOBS ?= 1

# The builds' configurations are CMakePresets.json's (build/NAME, the
# outputs in build/bin); the build number changes with every commit.
# CMAKE_ARGS adds cache settings to both, e.g. CMAKE_ARGS=-DZO_WERROR=OFF.
CMAKE_ARGS ?=
CONFIGURE_TARGET := cmake -S $(CURDIR) --preset target -DZO_BUILD_NUMBER=$(BUILD_NUMBER) $(CMAKE_ARGS)
CONFIGURE_HOST := cmake -S $(CURDIR) --preset host $(CMAKE_ARGS)
DEMO_LOG := $(BUILD)/demo-build.log
STEP := $(CURDIR)/scripts/step.sh $(DEMO_LOG)
PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: all deps target host demo test fuzz bench clean install uninstall help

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
# with its pkg-config file, the manual pages, the documents and the
# completions below DESTDIR/PREFIX (scripts/install.py has the list);
# uninstall removes those of them that are as install left them. PREFIX and DESTDIR reach the
# installer as they were given, through its environment: make would expand
# them when it exports them and paste them into the shell's command line.
unexport PREFIX DESTDIR
install uninstall: export ZO_INSTALL_PREFIX := $(value PREFIX)
install uninstall: export ZO_INSTALL_DESTDIR := $(value DESTDIR)
install: target host
	$(CURDIR)/scripts/install.py install "$$ZO_INSTALL_PREFIX" "$(BIN)" "$$ZO_INSTALL_DESTDIR"

uninstall:
	$(CURDIR)/scripts/install.py uninstall "$$ZO_INSTALL_PREFIX" "$(BIN)" "$$ZO_INSTALL_DESTDIR"

clean:
	rm -rf $(BUILD)/target $(BUILD)/host $(BUILD)/fuzz $(BUILD)/bench $(BIN)

help:
	@echo 'make demo        install what is missing, build the loader, the guests, zo-image and'
	@echo '                 zo-run, pack the demo image into build/demo and boot it in QEMU'
	@echo 'make test        build everything (warnings as errors) and run every test under CTest'
	@echo '                 (labels unit, tools, fuzz, qemu); JOBS=N jobs (default: nproc)'
	@echo 'make target      the board build (build/target): the loader and the guests in build/bin'
	@echo 'make host        the host build (build/host): zo-image, zo-run, the tests'
	@echo 'make fuzz        every fuzz target for FUZZ_SECONDS (60) each, FUZZ_JOBS (1) at once'
	@echo 'make bench       the benchmarks and their figures (BENCH_SUITE=0: without the suite run)'
	@echo 'make install     the tools, loader, guests, header, manual pages, documents and'
	@echo '                 completions below DESTDIR/PREFIX (PREFIX default /usr/local); make'
	@echo '                 uninstall removes them'
	@echo 'make clean       remove the build trees'
	@echo 'CMAKE_ARGS=...   further settings for both CMake trees, e.g. CMAKE_ARGS=-DZO_WERROR=OFF'
