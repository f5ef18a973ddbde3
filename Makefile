# The user's commands: make test, make build, make demo, make bench.
# SANITIZE=1 builds into build-san/ with AddressSanitizer and UndefinedBehaviorSanitizer.

JOBS ?= 2
ifeq ($(SANITIZE),1)
BUILD_DIR ?= build-san
CMAKE_FLAGS += -DRL_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
else
BUILD_DIR ?= build
CMAKE_FLAGS += -DCMAKE_BUILD_TYPE=RelWithDebInfo
endif

# Debian packages the build and the tests need.
PACKAGES := cmake g++ make pkg-config qt6-base-dev libserialport-dev libgtest-dev libgmock-dev \
            libbenchmark-dev libssl-dev lrzsz srecord

.PHONY: all deps configure build test demo bench clean

all: build

deps:
	@missing=""; for p in $(PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  if [ "$$(id -u)" = 0 ]; then SUDO=""; else SUDO="sudo"; fi; \
	  $$SUDO apt-get update && DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y $$missing; \
	fi

configure: deps
	cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD_DIR) -j$(JOBS)

test: build
	cd $(BUILD_DIR) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -V -j$(JOBS)

demo: build
	@if [ -x $(BUILD_DIR)/bin/rl4093-demo ]; then $(BUILD_DIR)/bin/rl4093-demo $(DEMO_ARGS); \
	else $(BUILD_DIR)/bin/rl4093-loader; fi

bench: build
	@if [ -x $(BUILD_DIR)/bin/rl4093-bench ]; then $(BUILD_DIR)/bin/rl4093-bench; else echo "no benchmark built"; fi

clean:
	rm -rf build build-san
