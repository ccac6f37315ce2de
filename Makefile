# Two commands on a fresh machine: `make run` and `make test`. Everything else is a step of theirs.
BUILD        := build
JOBS         ?= $(shell nproc)
FUZZ_SECONDS ?= 60
FUZZ_PARALLEL ?= 1
PREFIX       ?= /usr/local
HOST_DIR     := $(BUILD)/host
ASAN_DIR     := $(BUILD)/asan
FIRMWARE_DIR := $(BUILD)/firmware-tree

# Ninja builds the objects of every library at once (the Makefile generator would wait for
# each library before compiling the next one's objects) and prints one line a step.
GENERATOR    := -G Ninja

.PHONY: all run test e2e deps deps-tool format host tool asan asan-tests firmware budgets bench bench-memory fuzz install install-files clean

all: host

# The Debian packages of one of two sets (tools/install-deps.sh): `tool`, what peim-run needs to
# build and run its sample; `all`, everything else too (the tests, the IA-32 image, QEMU).
deps:
	@./tools/install-deps.sh all

deps-tool:
	@./tools/install-deps.sh tool

HOST_CONFIGURE = cmake $(GENERATOR) -S . -B $(HOST_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPEIM_BIN_DIR=$(CURDIR)/$(BUILD)/bin
# The tests configured into the host tree, when it was configured for the programs alone.
HOST_TESTS_ON = grep -qs '^PEIM_TESTS:BOOL=ON$$' $(HOST_DIR)/CMakeCache.txt || $(HOST_CONFIGURE) -DPEIM_TESTS=ON

# A tree configured first for the programs holds no tests: their packages may not be there yet.
$(HOST_DIR)/CMakeCache.txt: | deps-tool
	$(HOST_CONFIGURE) -DPEIM_TESTS=OFF

host: deps
	@$(HOST_TESTS_ON)
	cmake --build $(HOST_DIR) -j $(JOBS)

# Only what peim-run needs, with the packages of the `tool` set: no test is built.
tool: deps-tool $(HOST_DIR)/CMakeCache.txt
	cmake --build $(HOST_DIR) -j $(JOBS) --target peim-run

# -O1: what the sanitizers are meant to run at; at -O0 the fuzz targets run up to five times slower.
$(ASAN_DIR)/CMakeCache.txt: | deps
	cmake $(GENERATOR) -S . -B $(ASAN_DIR) -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-g -O1" \
	  -DCMAKE_CXX_COMPILER=clang++ -DPEIM_SANITIZE=ON -DPEIM_FUZZ=ON

asan: deps $(ASAN_DIR)/CMakeCache.txt
	cmake --build $(ASAN_DIR) -j $(JOBS)

# Only what the sanitizer tree's tests run: no benchmark, no seed writer, no peim-pack.
asan-tests: deps $(ASAN_DIR)/CMakeCache.txt
	cmake --build $(ASAN_DIR) -j $(JOBS) --target peim_test_programs

# Configuring the firmware tree checks for the host tree's packer: that first.
$(FIRMWARE_DIR)/CMakeCache.txt: | deps $(HOST_DIR)/CMakeCache.txt
	cmake --build $(HOST_DIR) -j $(JOBS) --target peim-pack
	cmake $(GENERATOR) -S firmware -B $(FIRMWARE_DIR) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/firmware/ia32-pe.cmake \
	  -DPEIM_IMAGE_DIR=$(CURDIR)/$(BUILD)/firmware -DPEIM_PACK=$(CURDIR)/$(BUILD)/bin/peim-pack

# The image, then its TE form and FFS files, which the host tree's packer writes; the same
# for the platform stand-in PEIM.
firmware: deps $(HOST_DIR)/CMakeCache.txt $(FIRMWARE_DIR)/CMakeCache.txt
	cmake --build $(HOST_DIR) -j $(JOBS) --target peim-pack
	cmake --build $(FIRMWARE_DIR) -j $(JOBS)

# Image size and IA-32 stack use, measured on what `firmware` built, beside their ceilings.
budgets: firmware
	./firmware/report-budgets.sh $(BUILD)/firmware/DisplayPatchPei.efi firmware/budget-ceilings.txt

run: tool
	$(BUILD)/bin/peim-run

# One verdict over every configuration; each tree's full CTest output stays in its Testing/.
# The host tree with the image it tests, and the sanitizer tree, build side by side, and each
# runs its tests as soon as it is built: one's configure steps, links and test tail leave cores
# that the other's compiles take. The sanitizer tree's tests wait for the host build, whose IA-32
# image its image tests read.
#
# Each tree gets half the jobs: the two build and test side by side, and on this kind of
# machine two 4-job builds on 8 cores took 229 s where two 8-job builds took 320 s.
TREE_JOBS    = $(shell expr \( $(JOBS) + 1 \) / 2)
test: deps
	@python3 tests/run-tests.py --jobs $(TREE_JOBS) \
	  --build "host=$(MAKE) --no-print-directory -j1 JOBS=$(TREE_JOBS) host firmware" \
	  --build "asan=$(MAKE) --no-print-directory -j1 JOBS=$(TREE_JOBS) asan-tests" --after asan=host \
	  host=$(HOST_DIR) asan=$(ASAN_DIR) firmware=$(FIRMWARE_DIR)

# Only the end-to-end boots in QEMU (also part of `test`), side by side, verbose so that each
# boot's time shows.
e2e: host firmware
	ctest --test-dir $(HOST_DIR) -L e2e --verbose -j $(JOBS)

# A word the shell reads back as it is, whatever it holds (quotes, spaces, `$`): single-quoted,
# each ' written as '\''.
quote = '$(subst ','\'',$(1))'

# The two programs in PREFIX/bin, stripped; the module's image, map, TE and FFS files and the
# stand-in's FFS file in PREFIX/share/displaypatchpei, where the installed `peim-run firmware`
# looks. install-files copies what the build made, and builds nothing.
INSTALL_BIN   := $(DESTDIR)$(PREFIX)/bin
INSTALL_SHARE := $(DESTDIR)$(PREFIX)/share/displaypatchpei
install: tool firmware
	@$(MAKE) --no-print-directory install-files

install-files:
	install -d $(call quote,$(INSTALL_BIN)) $(call quote,$(INSTALL_SHARE))
	install -m 755 -s $(call quote,$(BUILD)/bin/peim-run) $(call quote,$(BUILD)/bin/peim-pack) \
	  $(call quote,$(INSTALL_BIN)/)
	install -m 644 $(foreach file,DisplayPatchPei.efi DisplayPatchPei.map DisplayPatchPei.te DisplayPatchPei.ffs \
	  DisplayPatchPei.te.ffs DisplayPatchPei.debug.efi DisplayPatchPei.debug.map DisplayPatchPeiStandIn.ffs \
	  DisplayPatchPeiWatch.ffs,$(call quote,$(BUILD)/firmware/$(file))) \
	  $(call quote,$(INSTALL_SHARE)/)

# The instructions the module's patch callback and store conversion run in real firmware (two
# boots of `peim-run firmware` a run, under -icount), twice, beside firmware/bench-ceilings.txt.
bench: tool firmware
	python3 tests/bench/boot_work.py $(BUILD)/bin/peim-run firmware/bench-ceilings.txt $(BUILD)/bench-boots

# Peak memory and time of `fd list` and `vars list` on the largest inputs of their kind; the
# inputs (about 310 MB) are written once into $(HOST_DIR)/bench-inputs.
bench-memory: deps
	@$(HOST_TESTS_ON)
	cmake --build $(HOST_DIR) -j $(JOBS) --target peim-run peim_listing_inputs
	python3 tests/bench/memory.py $(BUILD)/bin/peim-run $(BUILD)/bin/peim_listing_inputs $(HOST_DIR)/bench-inputs

# The tracked *.cpp and *.h files as .clang-format writes them (clang-format 14).
format: deps
	./tools/format.sh

fuzz: asan
	FUZZ_SECONDS=$(FUZZ_SECONDS) FUZZ_PARALLEL=$(FUZZ_PARALLEL) ./tests/fuzz/run-fuzzers.sh $(ASAN_DIR)

clean:
	rm -rf $(BUILD)
