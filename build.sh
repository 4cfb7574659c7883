#!/usr/bin/env bash
# Build, test and run ZYV Kavrel.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build_dir="${ZYV_BUILD_DIR:-$here/build}"
jobs="$(nproc)"

usage() {
    cat <<USAGE
usage: ./build.sh <command>

  run     install dependencies, build Release, install the VST3 bundle into
          ~/.vst3/ and start the standalone application
  test    install dependencies, build, and run every test through CTest
USAGE
}

configure_and_build() {
    "$here/scripts/install-deps.sh"
    cmake -S "$here" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release
    cmake --build "$build_dir" -j "$jobs"
}

cmd="${1:-}"
case "$cmd" in
    run)
        configure_and_build
        bundle="$build_dir/ZYVKavrel_artefacts/Release/VST3/ZYV Kavrel.vst3"
        mkdir -p "$HOME/.vst3"
        rm -rf "$HOME/.vst3/ZYV Kavrel.vst3"
        cp -r "$bundle" "$HOME/.vst3/"
        echo "Installed $HOME/.vst3/ZYV Kavrel.vst3"
        if [ -z "${DISPLAY:-}" ]; then
            echo "No display (DISPLAY is not set): not starting the standalone application."
            exit 0
        fi
        exec "$build_dir/ZYVKavrel_artefacts/Release/Standalone/ZYV Kavrel"
        ;;
    test)
        configure_and_build
        cd "$build_dir"
        # An entry that fails runs once more and must pass then; its first failure stays in the log.
        ctest --output-on-failure --repeat until-pass:2 -j "$jobs"
        ;;
    *)
        usage >&2
        exit 2
        ;;
esac
