# Front door: every target installs what is missing first.
JOBS ?= $(shell nproc)
TEST_DIR := build/test
REL_DIR := build/release
FUZZ_SECONDS ?= 20

.PHONY: all deps run test bench build fuzz clean

all: build

deps:
	@scripts/setup-deps

build: deps
	cmake -S . -B $(REL_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DOMBRIX_TESTS=OFF
	cmake --build $(REL_DIR) -j $(JOBS)

run: build
	@scripts/seed-settings
	$(REL_DIR)/ombrix

test: deps
	cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOMBRIX_SANITIZE=ON
	cmake --build $(TEST_DIR) -j $(JOBS)
	cd $(TEST_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 900

bench: build
	@for b in $(REL_DIR)/bench/*_bench; do [ -x "$$b" ] && "$$b" || exit 1; done

fuzz: deps
	JOBS=$(JOBS) scripts/build-fuzz
	scripts/run-fuzz $(FUZZ_SECONDS)

clean:
	rm -rf build build-fuzz
