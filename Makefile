# The two commands of the README: `make demo` and `make test`. Both set up what
# is missing on a fresh Debian machine first.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
ifeq ($(CI),true)
CMAKE_FLAGS += -DTEMBRA_WERROR=ON
endif

.PHONY: all setup configure build demo test test-unit test-net test-e2e bench clean

all: build

setup:
	@bash scripts/setup.sh

configure: setup
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) --parallel $(JOBS)

demo: build
	@bash scripts/demo.sh $(BUILD)

test: build
	@cd $(BUILD) && ctest --output-on-failure --parallel $(JOBS) --timeout 300

test-unit test-net test-e2e: build
	@cd $(BUILD) && ctest --output-on-failure --parallel $(JOBS) -L $(subst test-,,$@)

bench: build
	@bash scripts/bench.sh $(BUILD)

clean:
	rm -rf $(BUILD)
