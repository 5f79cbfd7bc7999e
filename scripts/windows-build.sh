#!/usr/bin/env bash
# Cross-builds ordwyn-repair.exe and the Windows test programs with MinGW-w64 into build-win/
# (another folder with ORDWYN_WINDOWS_BUILD). Expat has no MinGW package in Debian: its
# source package is fetched with apt-get (a private deb-src list, the machine's own apt
# configuration untouched) and built for Windows together with Debian's GoogleTest sources
# (/usr/src/googletest). Both are built once and kept in build-win/deps/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=${ORDWYN_WINDOWS_BUILD:-$root/build-win}
deps=$out/deps
prefix=$deps/prefix
toolchain=$root/cmake/mingw-w64-x86_64.cmake
jobs=$(nproc)

log() { echo "windows-build: $*"; }

# Debian's expat source package, unpacked into $deps/expat-src with Debian's patches applied.
fetch_expat_source() {
    [ -f "$deps/expat-src/.complete" ] && return 0
    local apt=$deps/apt
    rm -rf "$apt" "$deps/expat-src"
    mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/parts" "$apt/src"
    # The source index of the mirrors the machine already uses for binary packages.
    local sources
    sources=$(apt-get indextargets --format '$(REPO_URI) $(RELEASE)' 'Created-By: Packages' |
        sort -u | awk '{printf "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] %s %s main\n", $1, $2}')
    if [ -z "$sources" ]; then
        sources="deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main"
    fi
    echo "$sources" >"$apt/sources.list"
    local opts=(-o "Dir::Etc::SourceList=$apt/sources.list" -o "Dir::Etc::SourceParts=$apt/parts"
        -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache" -o "APT::Sandbox::User=root"
        -qq)
    apt-get "${opts[@]}" update
    # Newest version first; a mirror that lists a version without serving it is passed over.
    local versions version dsc=""
    versions=$(apt-cache "${opts[@]}" showsrc expat | sed -n 's/^Version: //p' |
        sort -u | sort -r -V)
    for version in $versions; do
        if (cd "$apt/src" && apt-get "${opts[@]}" source --download-only "expat=$version" \
            >/dev/null 2>&1); then
            dsc=$(ls "$apt/src"/expat_*.dsc | head -n 1)
            log "expat source package $version"
            break
        fi
        rm -f "$apt/src"/*
    done
    if [ -z "$dsc" ]; then
        echo "windows-build: no expat source package could be fetched" >&2
        return 1
    fi
    dpkg-source --no-check -x "$dsc" "$deps/expat-src" >/dev/null
    # Debian builds expat with autotools, which define XML_DTD as 1; one of its security
    # patches tests "XML_DTD == 1", which the CMake build's empty definition breaks.
    sed -i 's/^#cmakedefine XML_DTD$/#cmakedefine XML_DTD 1/' \
        "$deps/expat-src/expat/expat_config.h.cmake"
    touch "$deps/expat-src/.complete"
}

build_expat() {
    [ -f "$prefix/include/expat.h" ] && return 0
    fetch_expat_source
    local src=$deps/expat-src
    if [ ! -f "$src/CMakeLists.txt" ] && [ -f "$src/expat/CMakeLists.txt" ]; then
        src=$src/expat
    fi
    cmake -S "$src" -B "$deps/expat-build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DEXPAT_SHARED_LIBS=OFF \
        -DEXPAT_BUILD_TOOLS=OFF -DEXPAT_BUILD_EXAMPLES=OFF -DEXPAT_BUILD_TESTS=OFF \
        -DEXPAT_BUILD_DOCS=OFF -DEXPAT_BUILD_PKGCONFIG=OFF -DEXPAT_BUILD_FUZZERS=OFF >/dev/null
    cmake --build "$deps/expat-build" -j "$jobs" >/dev/null
    cmake --install "$deps/expat-build" >/dev/null
}

build_googletest() {
    [ -f "$prefix/include/gtest/gtest.h" ] && return 0
    cmake -S /usr/src/googletest -B "$deps/googletest-build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_GMOCK=OFF -Dgtest_disable_pthreads=OFF \
        >/dev/null
    cmake --build "$deps/googletest-build" -j "$jobs" >/dev/null
    cmake --install "$deps/googletest-build" >/dev/null
}

mkdir -p "$deps"
build_expat
build_googletest

# Release flags without debug information: the programs are only run, and the static
# .exe files stay small and quick to link.
cmake -S . -B "$out" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DORDWYN_WINDOWS_DEPS="$prefix" -DORDWYN_GUI=OFF -DORDWYN_BENCH=OFF \
    -DCMAKE_CROSSCOMPILING_EMULATOR="$root/scripts/wine-run.sh" >/dev/null
cmake --build "$out" -j "$jobs" "$@"
