# The two commands of the README: `make demo` and `make test`. Both set up what
# is missing on a fresh Debian machine first.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
ifeq ($(CI),true)
CMAKE_FLAGS += -DTEMBRA_WERROR=ON
endif

.PHONY: all setup configure build demo run play test test-unit test-net test-e2e bench tsan asan fuzz clean

all: build

setup:
	@bash scripts/setup.sh

configure: setup
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) --parallel $(JOBS)

demo: build
	@bash scripts/demo.sh $(BUILD)

# The host by hand in this terminal against the development server, which
# stops when the host ends. Host options in ARGS (make run ARGS="--seconds 10"),
# the server's in SERVER_ARGS (SERVER_ARGS="--hotfix-fault 0:500").
run: build
	@DEVSERVER_ARGS="$(SERVER_ARGS)" bash scripts/run.sh $(BUILD) $(ARGS)

# The demo in a desktop window against the development server: the same run
# as `make run` with --window (click, resize, close the window to quit).
play: build
	@if [ -z "$$DISPLAY$$WAYLAND_DISPLAY" ]; then echo "make play: no display (DISPLAY is not set); try: xvfb-run make play" >&2; exit 2; fi
	@DEVSERVER_ARGS="$(SERVER_ARGS)" bash scripts/run.sh $(BUILD) --window $(ARGS)

test: build
	@cd $(BUILD) && ctest --output-on-failure --parallel $(JOBS) --timeout 300

test-unit test-net test-e2e: build
	@cd $(BUILD) && ctest --output-on-failure --parallel $(JOBS) -L $(subst test-,,$@)

bench: build
	@bash scripts/bench.sh $(BUILD)

# The whole suite under ThreadSanitizer, in its own build folder. Debian's
# cpp-httplib and Mesa's software OpenGL are not instrumented, so races inside
# them are suppressed (tests/support/tsan.supp); races in our own handlers on
# cpp-httplib's workers stay visible.
tsan: setup
	@cmake -S . -B $(BUILD)-tsan -G Ninja -DTEMBRA_SANITIZE=thread -DTEMBRA_BENCH=OFF $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD)-tsan --parallel $(JOBS)
	@cd $(BUILD)-tsan && TSAN_OPTIONS="halt_on_error=1 suppressions=$(CURDIR)/tests/support/tsan.supp" \
		ctest --output-on-failure --parallel $(JOBS) --timeout 600

# The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer, leaks included.
asan: setup
	@cmake -S . -B $(BUILD)-asan -G Ninja -DTEMBRA_SANITIZE=address,undefined -DTEMBRA_BENCH=OFF $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD)-asan --parallel $(JOBS)
	@cd $(BUILD)-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
		ctest --output-on-failure --parallel $(JOBS) --timeout 600

fuzz: setup
	@bash scripts/fuzz.sh

clean:
	rm -rf $(BUILD)
