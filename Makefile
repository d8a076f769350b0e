# make run: install what is missing, build, start the program.
# make test: install what is missing, build, run every test through ctest
#            (and, with clang, each fuzz target for a few seconds).
BUILD ?= build
FUZZ_BUILD ?= build-fuzz
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 5

.PHONY: all deps build run test fuzz clean

all: build

deps:
	bash scripts/deps.sh

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

run: build
	@if [ -z "$$DISPLAY" ] && [ -z "$$WAYLAND_DISPLAY" ]; then \
	  echo "no display: starting under xvfb-run"; \
	  xvfb-run -a ./$(BUILD)/VelmoraRecovery; \
	else \
	  ./$(BUILD)/VelmoraRecovery; \
	fi

fuzz: deps
	@if command -v clang++ >/dev/null 2>&1; then \
	  cmake -S . -B $(FUZZ_BUILD) -G Ninja -DRECOVER_FUZZ=ON -DFUZZ_SECONDS=$(FUZZ_SECONDS) \
	    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	    -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined,fuzzer-no-link -fno-omit-frame-pointer" && \
	  cmake --build $(FUZZ_BUILD) -j $(JOBS) && \
	  cd $(FUZZ_BUILD) && ctest --output-on-failure -j $(JOBS); \
	else \
	  echo "clang not found: fuzz targets only replay their corpus"; \
	fi

test: build
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)
	$(MAKE) fuzz

clean:
	rm -rf $(BUILD) $(FUZZ_BUILD)
