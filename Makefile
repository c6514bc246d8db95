# Thin wrappers; the work is done by CMake and the scripts.
.PHONY: run test build bench fuzz soak fmt db-stop backup restore package

run:
	scripts/dev.sh

test:
	scripts/test.sh

build:
	scripts/bootstrap.sh
	cmake --preset default >/dev/null
	cmake --build --preset default

# The Debian package from the release build: build/release/tracker_<version>_amd64.deb.
package:
	scripts/bootstrap.sh
	cmake --preset release >/dev/null
	cmake --build --preset release --target package

bench:
	bench/run.sh

fuzz:
	fuzz/run.sh

soak:
	tests/soak/run.sh

fmt:
	git ls-files '*.cc' '*.h' | xargs clang-format -i

db-stop:
	scripts/pg.sh stop .dev/pg

backup:
	scripts/backup.sh backup

restore:
	scripts/backup.sh restore "$(FILE)"
