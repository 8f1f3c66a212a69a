# The two entry points of the README. Each installs what is missing, configures, builds, then runs.
JOBS ?= $(shell nproc)
PRESET ?= default

.PHONY: deps build test test-asan test-releases demo bench fuzz package install clean

deps:
	./scripts/install-deps

build: deps
	cmake --preset $(PRESET) >/dev/null
	cmake --build --preset $(PRESET) -j $(JOBS)

test: build
	ctest --preset $(PRESET)

test-asan:
	$(MAKE) test PRESET=asan

# Every pinned earlier release reads what this build writes, and its installs upgrade.
test-releases: build
	NETGUARD=$(CURDIR)/build/$(PRESET)/tests/netguard/libmoonport_netguard.so JOBS=$(JOBS) \
	  tests/app/test_previous_releases.sh build/$(PRESET)/src/app/moonport

demo: build
	./build/$(PRESET)/src/app/moonport demo

bench: build
	./scripts/run-benchmarks build/$(PRESET)

fuzz: deps
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS)

# The Debian package (build/$(PRESET)/moonport_<version>_amd64.deb), and an install under PREFIX.
package: build
	cd build/$(PRESET) && cpack -G DEB

PREFIX ?= /usr/local
install: build
	cmake --install build/$(PRESET) --prefix $(PREFIX) --strip

clean:
	rm -rf build
