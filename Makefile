# make run  - install what is missing, build, start Tidyhawk
# make test - install what is missing, build, run every test (sanitizers,
#             short fuzz runs and the Windows build under wine included):
#             tools/test.sh runs ctest, then each tools/test.d/*.sh in order
# make test-hardening - tools/test.d/50-sanitizers.sh, then 55-fuzz.sh
# make test-windows   - tools/test.d/60-windows.sh
# make fuzz - fuzz/run.sh: every fuzz target for FUZZ_SECONDS (60) each
# make package - tools/package/deb: a Release build in build-release, then
#             dist/tidyhawk_<version>_<arch>.deb and dist/version.json
SHELL := /bin/bash
BUILD ?= build
JOBS ?= $(shell nproc)
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

APT_PACKAGES := build-essential cmake ninja-build pkg-config python3 \
  libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev libfmt-dev \
  libglib2.0-dev libcurl4-openssl-dev libssl-dev libwebkit2gtk-4.1-dev \
  libboost1.81-dev libcli11-dev util-linux fd-find hyperfine openssl \
  xvfb x11-utils xauth imagemagick librsvg2-bin chromium xdotool openbox \
  ccache dpkg-dev dbus-daemon systemd
# For the sanitizer, fuzz, Windows and package steps of make test (and make
# test-hardening / make fuzz / make test-windows); the package step's checkers.
APT_EXTRA := clang-16 libclang-rt-16-dev llvm-16 g++-mingw-w64-x86-64-posix wine64 wine icoutils nsis \
  lintian desktop-file-utils appstream bash-completion man-db

# Peers the benchmarks compare against; make bench only.
APT_BENCH := bleachbit gdu

.PHONY: all deps deps-extra deps-bench build run test test-hardening test-windows clean bench fuzz package

all: build

deps-extra: deps
	@$(MAKE) --no-print-directory deps APT_PACKAGES="$(APT_EXTRA)"

deps:
	@missing=$$(for p in $(APT_PACKAGES); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "installing:" $$missing; \
	  $(SUDO) apt-get update -qq && DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq $$missing; \
	fi
	@command -v npm >/dev/null || { $(SUDO) apt-get update -qq && DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq nodejs npm; }
	@# Installed again when the lock file changed since (a package added or updated).
	@if [ -f frontend/package-lock.json ] && { [ ! -d frontend/node_modules ] || \
	    [ frontend/package-lock.json -nt frontend/node_modules/.package-lock.json ]; }; then \
	  (cd frontend && npm ci --no-audit --no-fund); fi

# ccache (when installed) serves repeated builds on the same machine from its
# cache; the sanitizer, fuzz and Windows builds use it the same way. Looked up
# when the recipe runs, after deps has installed it. A build folder configured
# before this keeps its settings until it is removed.
$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTIDYHAWK_DEV_BUILD=ON \
	  $$(command -v ccache >/dev/null && echo -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

run: build
	@bash tools/run.sh $(BUILD)

test: deps-extra build
	bash tools/test.sh $(BUILD)

# The sanitizer builds and short fuzz runs on their own: the same scripts
# make test runs.
test-hardening: deps-extra build
	bash tools/test.d/50-sanitizers.sh $(BUILD)
	bash tools/test.d/55-fuzz.sh $(BUILD)

# The Windows build and its tests under wine on their own: the same script
# make test runs.
test-windows: deps-extra
	bash tools/test.d/60-windows.sh $(BUILD)

# FUZZ_SECONDS per target (default 60); FUZZERS="glob plan" runs a few.
fuzz: deps-extra
	bash fuzz/run.sh

# The Debian package of the three programs: a Release build of its own
# (build-release, PACKAGE_JOBS=2 jobs), dist/tidyhawk_<version>_<arch>.deb and
# dist/version.json. Checked by make test (tools/test.d/70-package.sh).
package: deps-extra
	bash tools/package/deb --build-dir build-release --out dist
	bash tools/package/windows --build-dir build-win-release --out dist

# A peer that cannot be installed is left out of the comparison, not fatal.
deps-bench: deps
	@$(MAKE) --no-print-directory deps APT_PACKAGES="$(APT_BENCH)" || echo "bench: could not install $(APT_BENCH); going on without"

bench: deps-bench build
	bash tools/bench/run $(BUILD)

clean:
	rm -rf $(BUILD) build-* dist
