# What the scripts in scripts/ share. Each sources it first, by its own directory:
#   source "$(dirname "$0")/common.sh"
# and from then on runs in the repository's root.
cd "$(dirname "${BASH_SOURCE[0]}")/.."

# Parallel jobs for builds and tests: VANDREL_JOBS, or every core.
jobs=${VANDREL_JOBS:-$(nproc)}

# The cross stage's targets (scripts/cross.sh), s390x first: it runs slowest under qemu.
cross_targets=(s390x riscv64 aarch64 armhf i686 wasm32)

# Configures a build directory of the repository, `configure_build DIR [CMAKE OPTION...]`:
# every compiler warning fails the build when VANDREL_WERROR=ON, as the test command sets.
configure_build() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -DVANDREL_WERROR="${VANDREL_WERROR:-OFF}" "$@"
}

# Before a build with Debian's emscripten: sets emscripten_toolchain to its CMake toolchain
# file, and lets emscripten's own JavaScript tools find their modules where Debian keeps them
# when node is not Debian's.
use_emscripten() {
  export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
  emscripten_toolchain="$(em-config EMSCRIPTEN_ROOT)/cmake/Modules/Platform/Emscripten.cmake"
}

# How many tests skipped themselves in a ctest run's output (the file $1).
count_skipped_tests() {
  grep -cE '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .*\*\*\*Skipped' "$1" || true
}

# What a failure shows of a build's and ctest's output (standard input): all but the lines
# of tests that passed or started and the build's progress, with CTest's padding (each name
# dotted out to the longest one) cut to one space.
without_passing_lines() {
  grep -vE '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .*Passed|^\[ *[0-9]+%\]|^ +Start +[0-9]+: ' |
    sed -E 's/ \.{2,}(\*{3}| )/ \1/' || true
}

# Copies the repository's files as they are now, committed or not (those git knows, and new
# ones it does not ignore; not the build directories), into the directory $1.
copy_sources() {
  mkdir -p "$1"
  git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' path; do
      if [ -e "$path" ] || [ -L "$path" ]; then printf '%s\0' "$path"; fi
    done |
    tar --null --files-from=- --create --file=- | tar --extract --file=- --directory="$1"
}
