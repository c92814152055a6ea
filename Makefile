# Porcelain over CMake: `make run` builds the program and the local test relay and
# starts them (its profile lives in $(BUILD)/run-profile), `make test` builds and runs
# every test, `make sanitize` the native ones under the address and undefined-behaviour
# sanitizers.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# CI builds from scratch every time: line tables only, and the core and its tests
# compiled in batches of files, which halves a cold build.
ifeq ($(CI),true)
CMAKE_FLAGS += -DTIDEMOTE_WERROR=ON -DTIDEMOTE_DEBUG_INFO=-g1 -DTIDEMOTE_UNITY_BUILD=ON
endif

.PHONY: deps run-deps configure build run test sanitize bench clean

# Everything: the build, the run and every test.
deps:
	@bash tools/install-deps.sh

# Only what the local run builds and starts.
run-deps:
	@bash tools/install-deps.sh run

CONFIGURE = cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null

configure: deps
	@$(CONFIGURE)

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# Only what the local run starts: no tests, benchmarks or page server.
RUN_TARGETS = tidemote tidemote-test-relay

run: run-deps
	@$(CONFIGURE)
	@cmake --build $(BUILD) -j $(JOBS) --target $(RUN_TARGETS)
	@bash tools/run-local.sh $(BUILD)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 300

# The native tests once more, built with AddressSanitizer (leaks included) and
# UndefinedBehaviorSanitizer in a folder of their own; any finding fails them.
SANITIZE_BUILD ?= $(BUILD)-sanitize
sanitize: deps
	@cmake -S . -B $(SANITIZE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTIDEMOTE_BUILD_GTK=OFF \
		-DTIDEMOTE_SANITIZE=ON -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(SANITIZE_BUILD) -j $(JOBS) --target tidemote_tests
	@cd $(SANITIZE_BUILD) && ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1 \
		UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		ctest --output-on-failure -j $(JOBS) --timeout 300 -L native

bench: build
	@cmake --build $(BUILD) -j $(JOBS) --target benchmarks
	@bash bench/run-all.sh $(BUILD)

clean:
	rm -rf $(BUILD)
