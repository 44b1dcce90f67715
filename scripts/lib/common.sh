# Shared by the set-up scripts: package installation and the build.
set -euo pipefail

TPM_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"

# Debian packages to build, test and run the program.
TPM_PACKAGES=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-multimedia-dev qt6-qpa-plugins libqt6multimedia6 qt6-translations-l10n
  libsqlcipher-dev libsqlcipher0 libsqlite3-0 libmpg123-dev libssl-dev
  libgtest-dev libbenchmark-dev
  sox libsox-fmt-all lame pulseaudio pulseaudio-utils
  xvfb xauth fonts-noto-cjk
)

tpm_as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Installs whatever of TPM_PACKAGES is missing.
tpm_install_packages() {
  local missing=()
  for p in "${TPM_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    tpm_as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    tpm_as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
  fi
}

# tpm_build BUILD_DIR BUILD_TYPE [TARGET...]
tpm_build() {
  local dir="$1" type="$2"
  shift 2
  cmake -S "$TPM_ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" >/dev/null
  if [ $# -gt 0 ]; then
    cmake --build "$dir" --target "$@"
  else
    cmake --build "$dir"
  fi
}

tpm_sqlcipher_lib() {
  # awk reads to the end: leaving early would end ldconfig with SIGPIPE,
  # which pipefail turns into a failure of the whole script.
  ldconfig -p | awk '/libsqlcipher\.so\.0 / && !found {print $NF; found = 1}'
}
