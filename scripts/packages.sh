# Debian packages the build needs; sourced by demo.sh and test.sh.
BUILD_PACKAGES=(cmake ninja-build g++ pkg-config libsdl2-dev libspng-dev libgif-dev libsdl2-image-dev
  libimagequant-dev libchafa-dev zlib1g-dev libassimp-dev)
TEST_PACKAGES=(libgtest-dev libgmock-dev xvfb xauth xdotool imagemagick tmux clang libclang-rt-14-dev
  xterm kitty fonts-dejavu-core)
# The demo as a web page (web.sh) and its test in the system's Chromium;
# npm is checked as a command, not as a package (see scripts/web_deps.sh).
WEB_PACKAGES=(emscripten nodejs chromium python3)
