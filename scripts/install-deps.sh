#!/usr/bin/env bash
# Installs from Debian's archive whatever the build, the tests and the main job need and the
# machine lacks. Safe to run again: it does nothing when everything is there.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

PACKAGES=(
    g++ cmake ninja-build pkg-config ccache git clang-format
    juce-modules-source
    libasound2-dev libx11-dev libxext-dev libxinerama-dev libxrandr-dev libxcursor-dev libxcomposite-dev libxtst-dev
    libfreetype-dev libfontconfig1-dev libpng-dev libjpeg-dev zlib1g-dev
    libflac-dev libvorbis-dev libogg-dev
    libavformat-dev libavcodec-dev libavutil-dev libswresample-dev
    libgtest-dev
    xvfb xauth
    lilv-utils
)

ensure_packages "${PACKAGES[@]}"
