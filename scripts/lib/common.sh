# Shared by the set-up scripts: package installation and the build.
set -euo pipefail

TPM_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"

# Debian packages to build and run the program.
TPM_PACKAGES=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-qpa-plugins qt6-translations-l10n
  libsqlcipher-dev libsqlcipher0 libsqlite3-0 libmpg123-dev libssl-dev libpulse-dev libsoxr-dev
  libavformat-dev libavcodec-dev libswresample-dev libavutil-dev libmicrohttpd-dev
  fonts-wqy-microhei
)
# Only the tests and benchmarks need these: test frameworks, music files made
# at test time (and the reference decoder), a sound server with a null sink,
# a display without a screen, a Snapcast server and room (snapserver,
# snapclient) for the bells in many rooms, a headless browser and its driver
# (chromium, chromium-driver, python3-selenium) for the web page.
TPM_TEST_PACKAGES=(
  libgtest-dev libbenchmark-dev
  sox libsox-fmt-all lame ffmpeg pulseaudio pulseaudio-utils sqlcipher snapserver snapclient
  xvfb xauth chromium chromium-driver python3-selenium openssl
)
# Making and checking the Debian package (scripts/package,
# scripts/check-package): CPack's dependency finder needs dpkg-shlibdeps and
# file; lintian, desktop-file-validate and appstreamcli check the result,
# xwininfo (x11-utils) reads the window title of the installed program.
TPM_PACKAGE_PACKAGES=(
  dpkg-dev file lintian desktop-file-utils appstream x11-utils
)

tpm_as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# tpm_install_packages [PACKAGE...]: installs whatever of TPM_PACKAGES and
# the given packages is missing.
tpm_install_packages() {
  local missing=()
  for p in "${TPM_PACKAGES[@]}" "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    tpm_as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    tpm_as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
  fi
}

# tpm_build BUILD_DIR BUILD_TYPE [TARGET...]
# TPM_CMAKE_OPTIONS (an array) adds configure options.
tpm_build() {
  local dir="$1" type="$2"
  shift 2
  cmake -S "$TPM_ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" ${TPM_CMAKE_OPTIONS[@]+"${TPM_CMAKE_OPTIONS[@]}"} >/dev/null
  if [ $# -gt 0 ]; then
    cmake --build "$dir" --target "$@"
  else
    cmake --build "$dir"
  fi
}

# tpm_release_build [TARGET...]: the Release build that scripts/install and
# scripts/package share (build/release), with Debian's hardening flags
# (stack protector, fortified string functions, read-only relocations) and
# without tests or benchmarks, installing under /usr.
tpm_release_build() {
  local cflags cppflags ldflags
  cflags="$(cd "$TPM_ROOT" && DEB_BUILD_MAINT_OPTIONS=hardening=+all DEB_CXXFLAGS_MAINT_STRIP="-g -O2" dpkg-buildflags --get CXXFLAGS)"
  cppflags="$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CPPFLAGS)"
  ldflags="$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get LDFLAGS)"
  TPM_CMAKE_OPTIONS=(-DTPM_BUILD_TESTS=OFF -DTPM_BUILD_BENCH=OFF -DCMAKE_INSTALL_PREFIX=/usr
    "-DCMAKE_CXX_FLAGS=$cppflags $cflags" "-DCMAKE_EXE_LINKER_FLAGS=$ldflags" "-DCMAKE_MODULE_LINKER_FLAGS=$ldflags")
  tpm_build "$TPM_ROOT/build/release" Release "$@"
}

# Path of the keyed engine library, empty when none is installed. The cache
# listing is read in full first: a reader that stops at the first match would
# break the pipe, and under pipefail that ends the calling script.
tpm_sqlcipher_lib() {
  local ldconfig listing
  ldconfig="$(command -v ldconfig || echo /sbin/ldconfig)"
  listing="$("$ldconfig" -p)" || return 0
  awk '/libsqlcipher\.so\.0 /{ if (!found) print $NF; found = 1 }' <<<"$listing"
}
