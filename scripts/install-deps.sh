#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the tools need.
# Idempotent: apt-get runs only when something is missing.
set -euo pipefail

packages=(
    # JUCE and the build
    juce-modules-source cmake pkg-config ccache g++ make patch
    # what JUCE's modules link against
    libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev libxcomposite-dev
    libgl1-mesa-dev libasound2-dev libfreetype-dev libfontconfig1-dev libcurl4-openssl-dev
    libflac-dev libvorbis-dev libogg-dev libopusfile-dev
    # libraries of the product
    libboost-dev libsoxr-dev libfftw3-dev libsqlite3-dev
    # tests and benchmarks
    libgtest-dev libbenchmark-dev libebur128-dev xvfb xauth libgl1-mesa-dri jq
    # a FAT folder through FUSE, for the written-files check on a file system without Unix modes
    fusefat dosfstools
    # a window manager under Xvfb, for the minimised-window test; synthetic pointer input for the editor-input host
    openbox libxtst-dev libxcb1-dev
    # tools: video capture, audio fixtures, resource generators
    ffmpeg sox python3 python3-numpy python3-scipy python3-pil
    # fonts that ship as resources
    fonts-dejavu-core fonts-material-design-icons-iconfont fonts-comfortaa
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
fi

echo "install-deps: installing ${missing[*]}"
if ! $sudo apt-get update -qq; then
    echo "install-deps: apt-get update failed" >&2
    exit 1
fi
# One package at a time when the batch fails, so the failing one is named.
if ! DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null; then
    for p in "${missing[@]}"; do
        if ! DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "$p" >/dev/null; then
            echo "install-deps: failed to install package '$p'" >&2
            exit 1
        fi
    done
fi
