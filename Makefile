# make run: install what is missing, build, start the window in $(RUN_DIR)
#           (it needs a display: a desktop session, or ssh -X).
# make run-root: the same, the window running as root so it can read the
#           machine's disks (through sudo unless make already runs as root).
# make test: install what is missing, build, run every test through ctest
#            (and, with clang, each fuzz target for a few seconds).
BUILD ?= build
# The window writes config.ini, Record.scan and data/ into the folder it
# starts in: this one, kept out of git.
RUN_DIR ?= run
FUZZ_BUILD ?= build-fuzz
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 5

.PHONY: all deps build display run run-root test fuzz clean

all: build

deps:
	bash scripts/deps.sh

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# Without a display nobody could see or use the window: say so and stop.
display:
	@if [ -z "$$DISPLAY" ] && [ -z "$$WAYLAND_DISPLAY" ]; then \
	  echo "make run: no display (neither DISPLAY nor WAYLAND_DISPLAY is set)." >&2; \
	  echo "  Run it inside a desktop session, or log in with 'ssh -X' and run it there." >&2; \
	  echo "  For scripted use without a window: $(BUILD)/bench/recovery_bench (see README.md)." >&2; \
	  exit 1; \
	fi

# For run and run-root the display check comes before anything is installed,
# configured or built, with -j too.
ifneq ($(filter run run-root,$(MAKECMDGOALS)),)
deps $(BUILD)/build.ninja: | display
endif

run: display build
	mkdir -p $(RUN_DIR)
	cd $(RUN_DIR) && $(CURDIR)/$(BUILD)/VelmoraRecovery

# Root gets the display of the user who started it: the X cookie is handed
# over (XWayland takes the same), and RECOVER_DISKS when set. Qt runs through
# X (xcb); HOME stays root's.
run-root: display build
	mkdir -p $(RUN_DIR)
	cd $(RUN_DIR) && $$([ "$$(id -u)" -eq 0 ] || echo sudo) env DISPLAY="$$DISPLAY" XAUTHORITY="$${XAUTHORITY:-$$HOME/.Xauthority}" \
	  $${RECOVER_DISKS+RECOVER_DISKS="$$RECOVER_DISKS"} QT_QPA_PLATFORM=xcb $(CURDIR)/$(BUILD)/VelmoraRecovery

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
