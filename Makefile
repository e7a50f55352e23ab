# Thin wrapper: `make run` and `make test` install what is missing, build, then run.
BUILD_DIR      ?= build
TEST_BUILD_DIR ?= build-test
JOBS           ?= $(shell nproc)
# ccache keys on paths relative to the checkout, so clones in other folders share the cache.
export CCACHE_BASEDIR ?= $(CURDIR)
export CCACHE_NOHASHDIR ?= 1

.PHONY: deps deps-run build run test build-test bench clean install-native-host uninstall-native-host extension-zip \
        package check-package

deps-run:
	bash scripts/install-deps.sh build run

deps:
	bash scripts/install-deps.sh

build: deps-run
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLET_BUILD_TESTS=OFF -DQUILLET_BUILD_BENCH=OFF
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	$(BUILD_DIR)/bin/gemini_quillet

# Tests run on a build with AddressSanitizer and UBSan.
build-test: deps
	cmake -S . -B $(TEST_BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUILLET_SANITIZE=ON -DQUILLET_BUILD_BENCH=OFF
	cmake --build $(TEST_BUILD_DIR) -j $(JOBS)

test: build-test
	bash scripts/run-tests.sh $(TEST_BUILD_DIR)

bench: build
	cmake -S . -B $(BUILD_DIR) -DQUILLET_BUILD_BENCH=ON
	cmake --build $(BUILD_DIR) -j $(JOBS)

clean:
	rm -rf $(BUILD_DIR) $(TEST_BUILD_DIR)

# A Debian package (CPack) of the program, its native-messaging host and the extension, built in
# $(BUILD_DIR) from the program's targets only; check-package inspects it and starts it unpacked.
package: deps-run
	bash scripts/install-deps.sh package
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLET_BUILD_TESTS=OFF -DQUILLET_BUILD_BENCH=OFF
	cmake --build $(BUILD_DIR) -j $(JOBS) --target gemini_quillet gemini_quillet_nmh gemini_extension
	cd $(BUILD_DIR) && cpack -G DEB

check-package: package
	bash scripts/check-package.sh $(BUILD_DIR)

# The browser extension's native-messaging host, registered for Chrome and Chromium of this user.
install-native-host: build
	bash scripts/native-host.sh install --host $(BUILD_DIR)/bin/gemini_quillet_nmh

uninstall-native-host:
	bash scripts/native-host.sh uninstall

# The extension as a zip to copy to another machine (unzip, then load it unpacked).
extension-zip:
	mkdir -p $(BUILD_DIR)
	rm -f $(BUILD_DIR)/gemini_extension.zip
	cd extension && zip -q -r $(abspath $(BUILD_DIR))/gemini_extension.zip manifest.json *.js src icons _locales
	@echo "wrote $(BUILD_DIR)/gemini_extension.zip"
