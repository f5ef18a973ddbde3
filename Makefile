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
            libbenchmark-dev libssl-dev lrzsz srecord nlohmann-json3-dev poppler-utils qpdf \
            dpkg-dev file desktop-file-utils libsqlite3-dev libpq-dev postgresql

.PHONY: all deps configure build test demo bench screenshots package clean

all: build

# $(call install_missing,PACKAGES): apt-get installs those not installed yet.
define install_missing
	@missing=""; for p in $(1); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  if [ "$$(id -u)" = 0 ]; then SUDO=""; else SUDO="sudo"; fi; \
	  $$SUDO apt-get update && DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y $$missing; \
	fi
endef

deps:
	$(call install_missing,$(PACKAGES))

configure: deps
	cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD_DIR) -j$(JOBS)

# Every test runs offscreen; under the leak checker, allocations that system libraries (fonts)
# keep for the life of the process are not ours to report.
test: build
	cd $(BUILD_DIR) && QT_QPA_PLATFORM=offscreen LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp \
	  ctest --output-on-failure -V -j$(JOBS)

demo: build
	@if [ -x $(BUILD_DIR)/bin/rl4093-demo ]; then $(BUILD_DIR)/bin/rl4093-demo $(DEMO_ARGS); \
	else $(BUILD_DIR)/bin/rl4093-loader; fi

bench: build
	@if [ -x $(BUILD_DIR)/bin/rl4093-bench ]; then $(BUILD_DIR)/bin/rl4093-bench; else echo "no benchmark built"; fi
	@if [ -x $(BUILD_DIR)/bin/rl4093-wire-bench ]; then $(BUILD_DIR)/bin/rl4093-wire-bench; \
	else echo "no wire benchmark built"; fi
	@if [ -x $(BUILD_DIR)/bin/rl4093-demo ]; then \
	  python3 bench/bench_instruments.py $(BUILD_DIR)/bin/rl4093-demo; \
	else echo "no demo built for the service bench"; fi

# Pictures of every stage of a demo run, in each language, into $(BUILD_DIR)/screenshots/: a whole
# update, then a run whose transfer the simulated instrument breaks off (only its abort message is
# kept from that one).
SCREENSHOT_SCALE ?= 50
screenshots: build
	@rm -rf $(BUILD_DIR)/screenshots && mkdir -p $(BUILD_DIR)/screenshots
	@for lang in fr en de; do \
	  QT_QPA_PLATFORM=offscreen $(BUILD_DIR)/bin/rl4093-demo --auto --language $$lang \
	    --time-scale $(SCREENSHOT_SCALE) --dir $(BUILD_DIR)/screenshots/program \
	    --screenshots $(BUILD_DIR)/screenshots > $(BUILD_DIR)/screenshots/$$lang-run.log 2>&1 \
	    || { echo "screenshots: the $$lang run failed, see $(BUILD_DIR)/screenshots/$$lang-run.log"; exit 1; }; \
	  QT_QPA_PLATFORM=offscreen $(BUILD_DIR)/bin/rl4093-demo --auto --language $$lang \
	    --time-scale $(SCREENSHOT_SCALE) --dir $(BUILD_DIR)/screenshots/program --fault can=150 \
	    --screenshots $(BUILD_DIR)/screenshots/fault > $(BUILD_DIR)/screenshots/$$lang-fault.log 2>&1; \
	  mv $(BUILD_DIR)/screenshots/fault/$$lang-*-abort*.png $(BUILD_DIR)/screenshots/ \
	    || { echo "screenshots: the $$lang fault run showed no abort message"; exit 1; }; \
	done
	@QT_QPA_PLATFORM=offscreen $(BUILD_DIR)/bin/rl4093-demo --auto --language en --instruments 4 \
	    --fault 3:can=150 --time-scale $(SCREENSHOT_SCALE) --dir $(BUILD_DIR)/screenshots/program \
	    --screenshots $(BUILD_DIR)/screenshots/bench > $(BUILD_DIR)/screenshots/en-bench.log 2>&1; \
	  mv $(BUILD_DIR)/screenshots/bench/en-2*-bench*.png $(BUILD_DIR)/screenshots/ \
	    || { echo "screenshots: the bench of four was not pictured, see en-bench.log"; exit 1; }; \
	  for p in four-key ok-key; do \
	    for f in $(BUILD_DIR)/screenshots/bench/en-0?-$$p.png; do \
	      [ -f "$$f" ] && mv "$$f" $(BUILD_DIR)/screenshots/en-24-bench-$$p.png; \
	    done; \
	  done; true
	@rm -rf $(BUILD_DIR)/screenshots/fault $(BUILD_DIR)/screenshots/bench $(BUILD_DIR)/screenshots/program
	@ls $(BUILD_DIR)/screenshots/*.png | wc -l | xargs echo "screenshots: PNG files in $(BUILD_DIR)/screenshots:"

# The Debian package rl4093-loader_<version>_amd64.deb, in $(BUILD_DIR): the programs stripped
# (the build folder keeps them whole), the notices, the menu entry, the manual pages and the udev
# rule of the instrument's converter.
package: build
	cd $(BUILD_DIR) && cpack -G DEB
	@ls $(BUILD_DIR)/rl4093-loader_*.deb

clean:
	rm -rf build build-san build-win

# --- Windows: cross-built with mingw-w64 into build-win/, its tests run under Wine ---------------
# GoogleTest is built from Debian's sources for mingw once, into build-win/googletest/. The
# end-to-end test under Wine drives the Linux simulator, so test-windows also builds the Linux
# rl4093-sim (and the pseudo-terminal peer of the serial tests) in $(BUILD_DIR).
WIN_BUILD_DIR ?= build-win
WINDOWS_PACKAGES := cmake make g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix \
                    mingw-w64-x86-64-dev wine wine64 googletest nlohmann-json3-dev xvfb nsis
WIN_TOOLCHAIN := $(CURDIR)/cmake/mingw64.cmake
WIN_GTEST := $(abspath $(WIN_BUILD_DIR))/googletest
WINEPREFIX_DIR := $(abspath $(WIN_BUILD_DIR))/wineprefix
# No window, no debug chatter, and no offer to install Mono or Gecko into the new prefix.
WINE_ENV := env -u DISPLAY -u WAYLAND_DISPLAY WINEPREFIX=$(WINEPREFIX_DIR) WINEDEBUG=-all \
            WINEDLLOVERRIDES="mscoree,mshtml="

.PHONY: windows-deps windows wine-prefix test-windows screenshots-windows windows-installer

windows-deps:
	$(call install_missing,$(WINDOWS_PACKAGES))

$(WIN_GTEST)/install/lib/libgtest.a: | windows-deps
	cmake -S /usr/src/googletest -B $(WIN_GTEST)/build -DCMAKE_TOOLCHAIN_FILE=$(WIN_TOOLCHAIN) \
	  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=$(WIN_GTEST)/install
	cmake --build $(WIN_GTEST)/build -j$(JOBS) --target install

windows: windows-deps $(WIN_GTEST)/install/lib/libgtest.a
	cmake -S . -B $(WIN_BUILD_DIR) -DCMAKE_TOOLCHAIN_FILE=$(WIN_TOOLCHAIN) \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_PREFIX_PATH=$(WIN_GTEST)/install \
	  -DRL_WINEPREFIX=$(WINEPREFIX_DIR) -DRL_LINUX_BIN=$(abspath $(BUILD_DIR))/bin
	cmake --build $(WIN_BUILD_DIR) -j$(JOBS)

# The Windows installer $(WIN_BUILD_DIR)/installer/rl4093-loader-setup.exe (NSIS): the loader, the
# tool and the help notices beside them, stripped copies of the programs (their debug files stay in
# $(WIN_BUILD_DIR)/installer/debug/ for crash reports), and with DRIVER_DIR=FOLDER the release's USB
# driver package (the folder holding DPInstx64.exe), run at install time.
WIN_VERSION := $(shell awk '/^project/ { for (i = 1; i < NF; i++) if ($$i == "VERSION") print $$(i + 1) }' CMakeLists.txt)
windows-installer: windows
	bash packaging/windows/build-installer.sh $(WIN_BUILD_DIR)/bin $(WIN_BUILD_DIR)/installer \
	  $(WIN_VERSION) $(DRIVER_DIR)

# A prefix of its own, made once; wineboot then leaves a wineserver that the tests share.
wine-prefix: windows-deps
	@if [ ! -f $(WINEPREFIX_DIR)/system.reg ]; then \
	  echo "creating the Wine prefix $(WINEPREFIX_DIR)"; \
	  $(WINE_ENV) wineboot --init && $(WINE_ENV) wineserver --wait; \
	fi

# One wineserver, with Wine's own services, serves the whole run. It is started apart from CTest:
# started by the first test, it would keep that test's output pipes open and CTest would wait
# for them until the time-out.
test-windows: windows wine-prefix configure
	cmake --build $(BUILD_DIR) -j$(JOBS) --target rl4093-sim rl4093-ptypeer
	$(WINE_ENV) setsid wineserver --persistent </dev/null >/dev/null 2>&1 &
	$(WINE_ENV) setsid wine wineboot </dev/null >/dev/null 2>&1
	cd $(WIN_BUILD_DIR) && $(WINE_ENV) ctest --output-on-failure -j$(JOBS); \
	  status=$$?; $(WINE_ENV) wineserver --kill; exit $$status

# Pictures of every stage of a demo run on the Win32 windows, as `make screenshots` takes them of
# the Qt windows, into $(WIN_BUILD_DIR)/screenshots/ (same names, for review side by side): the
# Windows demo under Wine, each run on an X server and a Wine desktop of its own
# (tests/e2e/wine_windowed.sh).
WIN_SCREENSHOTS := $(abspath $(WIN_BUILD_DIR))/screenshots
WIN_DEMO_WINDOWED := env WINEPREFIX=$(WINEPREFIX_DIR) WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
                     RL_SCREEN=1600x1200 bash $(CURDIR)/tests/e2e/wine_windowed.sh wine \
                     $(abspath $(WIN_BUILD_DIR))/bin/rl4093-demo.exe
screenshots-windows: windows wine-prefix
	@if [ ! -f platform/win32/ui_win32.cpp ]; then \
	  echo "screenshots-windows: the Windows demo has no windows without platform/win32/ui_win32.cpp"; \
	  exit 1; fi
	@rm -rf $(WIN_SCREENSHOTS) && mkdir -p $(WIN_SCREENSHOTS)
	@cd $(WIN_SCREENSHOTS) && for lang in fr en de; do \
	  $(WIN_DEMO_WINDOWED) --auto --language $$lang --time-scale $(SCREENSHOT_SCALE) --dir program \
	    --screenshots . > $$lang-run.log 2>&1 \
	    || { echo "screenshots-windows: the $$lang run failed, see $(WIN_SCREENSHOTS)/$$lang-run.log"; exit 1; }; \
	  $(WIN_DEMO_WINDOWED) --auto --language $$lang --time-scale $(SCREENSHOT_SCALE) --dir program \
	    --fault can=150 --screenshots fault > $$lang-fault.log 2>&1; \
	  mv fault/$$lang-*-abort*.png . \
	    || { echo "screenshots-windows: the $$lang fault run showed no abort message"; exit 1; }; \
	done
	@rm -rf $(WIN_SCREENSHOTS)/fault $(WIN_SCREENSHOTS)/program
	@ls $(WIN_SCREENSHOTS)/*.png | wc -l | xargs echo "screenshots-windows: PNG files in $(WIN_SCREENSHOTS):"
