# Wraps the README's commands. Each runs the set-up first.
PRESET ?= dev
JOBS ?= $(shell nproc)

.PHONY: setup build run test test-unit test-tsan bench fuzz lint format clean

setup:
	tools/setup

build: setup
	cmake --preset $(PRESET)
	cmake --build --preset $(PRESET) -j $(JOBS)

run: PRESET=release
run: build
	tools/run-app build/release

test: setup
	cmake --preset $(PRESET)
	cmake --build --preset $(PRESET) -j $(JOBS)
	ctest --preset $(PRESET)
	@for t in tools/test.d/*.sh; do [ -e "$$t" ] || continue; echo "== $$t"; bash "$$t" build/$(PRESET) || exit 1; done

test-tsan: setup
	bash tools/test.d/tsan.sh

# The benchmarks also need their peer tools (tools/apt-packages-bench.txt).
bench:
	tools/setup --bench
	cmake --preset release
	cmake --build --preset release -j $(JOBS)
	@for b in build/release/*_bench; do [ -x "$$b" ] || continue; echo "== $$b"; "$$b"; done

# The libFuzzer targets for longer than `make test` runs them (FUZZ_SECONDS per target).
FUZZ_SECONDS ?= 300
fuzz: setup
	FUZZ_SECONDS=$(FUZZ_SECONDS) bash tools/test.d/fuzz.sh build/fuzz

# The linters (tools/lint.sh); `make test` runs them too. clang-tidy reads the compile commands
# of the configured build.
lint: setup
	cmake --preset $(PRESET)
	tools/lint.sh build/$(PRESET)

# Lays out the C++ as .clang-format says (the lint checks it).
format:
	git ls-files 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'bench/*.cpp' 'bench/*.h' | xargs clang-format-14 -i

clean:
	rm -rf build
