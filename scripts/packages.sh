# Debian packages the build needs; sourced by demo.sh and test.sh.
BUILD_PACKAGES=(cmake ninja-build g++ pkg-config libsdl2-dev libspng-dev libgif-dev libsdl2-image-dev libhwy-dev
  libimagequant-dev libchafa-dev zlib1g-dev libncurses-dev libassimp-dev libcli11-dev nlohmann-json3-dev)
TEST_PACKAGES=(libgtest-dev libgmock-dev doxygen libx11-dev xvfb xauth xdotool imagemagick tmux clang libclang-rt-14-dev
  xterm kitty fonts-dejavu-core
  # The second toolchain (the libcxx preset): Clang's standard library, and
  # GoogleTest's sources to build it with that library.
  libc++-dev libc++abi-dev googletest)
# The demo as a web page (web.sh) and its test in Chromium through chromedriver
# (scripts/browser_test.sh); emscripten brings Debian's nodejs, libhwy-dev the
# headers of the SIMD128 span loops.
WEB_PACKAGES=(emscripten python3 libhwy-dev)
# GoogleTest's sources build the span loops' tests for WebAssembly.
BROWSER_PACKAGES=(chromium chromium-driver python3-selenium googletest)
