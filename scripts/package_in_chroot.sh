#!/usr/bin/env bash
# The Debian package built from its source package in a clean Debian 12, by hand (about four
# minutes, one of them downloads from Debian's mirror: not a test stage). Run as root from the
# repository; in DIR (default build-chroot/, made anew by each run and kept afterwards):
#   1. the source package (dpkg-source -b) of the repository's files as they are now;
#   2. a Debian 12 with debootstrap (minbase), and in it what a newcomer's `./dev run` and
#      `./dev test` would install, as scripts/setup.sh tells a user without sudo (packages,
#      download), with the disk space apt-get gives for them;
#   3. as root in it, build-essential and the source package's Build-Depends (apt-get
#      build-dep), lintian, and reprotest with what it varies builds with;
#   4. as the user "builder", `dpkg-buildpackage -us -uc` of the unpacked source package,
#      timed, and lintian -EvIL +pedantic on the source and binary packages: any tag fails
#      the run (the overridden ones are shown with their reason);
#   5. reprotest: a second build that varies all reprotest varies (the build path, the time,
#      the time zone, the locale, the umask, the order of directory entries, the user and
#      group, the host and domain name, HOME, PATH, the environment, the kernel's name, ASLR
#      and the CPUs), whose .deb files must be the same bytes as the first build's; diffoscope
#      shows any difference (DIR/reprotest.log).
# The packages end up in DIR/packages/. Each step prints what it saw; the logs of the steps are
# in DIR. The chroot's /proc, /sys and /dev/shm are mounted for the steps, as sbuild mounts
# them (the tests of /proc's and /sys's refusals look at the real ones), and unmounted at the
# end.
#   scripts/package_in_chroot.sh [DIR]
set -euo pipefail
source "$(dirname "$0")/common.sh"
work=$(realpath -m "${1:-build-chroot}")
root=$work/debian12
mirror=http://deb.debian.org/debian

if [ "$(id -u)" -ne 0 ]; then
  echo "package_in_chroot: debootstrap and chroot need root" >&2
  exit 1
fi
scripts/setup.sh all >/dev/null

step() { echo "== $*"; }
as_builder() {
  chroot --userspec=builder:builder "$root" env -i HOME=/home/builder PATH=/usr/bin:/bin LANG=C.UTF-8 "$@"
}
as_root() { chroot "$root" env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"; }
mounts=("$root/dev/shm" "$root/sys" "$root/proc")
unmount() {
  for point in "${mounts[@]}"; do
    if mountpoint -q "$point" 2>/dev/null; then umount "$point"; fi
  done
}
trap unmount EXIT

# A machine of an earlier run would have the packages already: each run starts afresh.
if [ -e "$work" ]; then
  unmount
  if grep -q " $work/" /proc/mounts; then
    echo "package_in_chroot: something is still mounted below $work; not removing it" >&2
    exit 1
  fi
  rm -rf --one-file-system -- "$work"
fi
mkdir -p "$work/source"
version=$(dpkg-parsechangelog --show-field Version)
step "the source package vandrel_$version.dsc"
copy_sources "$work/source/vandrel-$version"
(cd "$work/source" && dpkg-source --build "vandrel-$version") >"$work/source.log" 2>&1 || {
  cat "$work/source.log" >&2
  exit 1
}
ls "$work/source"/vandrel_"$version".*

step "debootstrap bookworm (minbase) into $root"
start=$SECONDS
debootstrap --variant=minbase bookworm "$root" "$mirror" >"$work/debootstrap.log" 2>&1 || {
  echo "debootstrap failed; see $work/debootstrap.log" >&2
  exit 1
}
echo "debootstrap: $((SECONDS - start)) s"
mount -t proc proc "$root/proc"
mount -t sysfs sysfs "$root/sys"
mount -t tmpfs -o mode=1777 shm "$root/dev/shm"
cp /etc/resolv.conf "$root/etc/resolv.conf"
as_root useradd --create-home --shell /bin/bash builder
as_root apt-get update >"$work/apt.log" 2>&1

step "what ./dev run and ./dev test install here, as scripts/setup.sh tells a user without sudo"
mkdir -p "$root/home/builder/tree"
copy_sources "$root/home/builder/tree"
chroot "$root" chown -R builder:builder /home/builder/tree
# It needs dpkg-query, grep and apt-get, which minbase has; without sudo it only tells. The
# disk space is apt-get's own figure for the packages it names (as root, answering no).
for group in play all; do
  told=$(as_builder /home/builder/tree/scripts/setup.sh "$group" 2>&1 || true)
  echo "$told" | sed -n '1p; /^With what they depend on/p'
  packages=$(echo "$told" | sed -n 's/^ *apt-get update && apt-get install --no-install-recommends //p')
  # shellcheck disable=SC2086 # one word a package
  as_root apt-get install --assume-no --no-install-recommends $packages 2>/dev/null | grep '^After this operation' || true
done
rm -rf "$root/home/builder/tree"

step "as root: build-essential, the Build-Depends, lintian and reprotest"
start=$SECONDS
cp "$work/source"/vandrel_"$version".* "$root/home/builder/"
chroot "$root" chown builder:builder /home/builder/vandrel_"$version".dsc /home/builder/vandrel_"$version".tar.xz
{
  as_root apt-get install -y --no-install-recommends build-essential lintian reprotest diffoscope-minimal \
    disorderfs faketime locales-all fakeroot sudo &&
    as_root apt-get build-dep -y "/home/builder/vandrel_$version.dsc"
} >>"$work/apt.log" 2>&1 || {
  tail -20 "$work/apt.log" >&2
  exit 1
}
echo "installed in $((SECONDS - start)) s ($(as_root dpkg-query -W -f='.\n' | wc -l) packages in the chroot)"

step "as the builder: dpkg-buildpackage -us -uc"
as_builder sh -c "cd && dpkg-source -x vandrel_$version.dsc vandrel-$version" >"$work/build.log" 2>&1
start=$SECONDS
if ! as_builder sh -c "cd ~/vandrel-$version && DEB_BUILD_OPTIONS=parallel=$jobs dpkg-buildpackage -us -uc" \
  >>"$work/build.log" 2>&1; then
  tail -40 "$work/build.log" >&2
  echo "package_in_chroot: dpkg-buildpackage failed; see $work/build.log" >&2
  exit 1
fi
echo "dpkg-buildpackage: $((SECONDS - start)) s; $(grep -E 'tests passed' "$work/build.log" || echo 'no test ran')"
mkdir -p "$work/packages"
cp "$root/home/builder"/vandrel*_"$version"* "$work/packages/"
ls "$work/packages"

step "lintian -EvIL +pedantic on the source package and the binary packages"
as_builder lintian --version
changes=$(cd "$root/home/builder" && echo vandrel_"$version"_*.changes)
echo "$changes holds: $(sed -n '/^Files:/,$p' "$root/home/builder/$changes" | awk 'NR > 1 { print $5 }' | tr '\n' ' ')"
status=0
# The whole group at once, as a .changes holds it (the debug symbols' package alone cannot be
# checked against the game's); the source package's overrides shown too, with their reason.
as_builder sh -c "cd && lintian -EvIL +pedantic --show-overrides --fail-on error,warning,pedantic $changes" \
  >"$work/lintian.log" 2>&1 || status=$?
awk '!seen[$0]++' "$work/lintian.log" | sed 's/^/    /'
# --fail-on does not count experimental tags: any tag line fails.
if [ "$status" -ne 0 ] || grep -qE '^[EWIPX]: ' "$work/lintian.log"; then
  echo "package_in_chroot: lintian found tags (status $status); see $work/lintian.log" >&2
  exit 1
fi
echo "    no tag but the overridden ones"

step "reprotest: every variation it has, between two builds"
# disorderfs (the order of directory entries) needs FUSE, for the other user of the user and
# group variation too: a device node of the chroot's own, so that the machine's stays as it is.
[ -c "$root/dev/fuse" ] || { rm -f "$root/dev/fuse" && mknod -m 666 "$root/dev/fuse" c 10 229; }
ln -sf ../proc/self/mounts "$root/etc/mtab"
as_root sh -c 'id guest >/dev/null 2>&1 || useradd --create-home guest'
start=$SECONDS
status=0
# As root in the chroot, which builds as the user "guest" for the second build and changes
# the host name in a namespace of its own (through sudo, which root may use). The second
# build runs more than a year from now (faketime), the first at a time reprotest fixes long
# before: left to itself, reprotest runs the second at the real time half of the time.
as_root sh -c "cd /home/builder && DEB_BUILD_OPTIONS=parallel=$jobs reprotest --verbosity 1 --min-cpus $jobs \
  --store-dir /home/builder/reprotest --vary=+all --vary=user_group.available+=guest:guest \
  --vary=domain_host.use_sudo=1 --vary=time.faketimes+=+400days+5hours+17minutes vandrel_$version.dsc -- null" \
  >"$work/reprotest.log" 2>&1 || status=$?
echo "reprotest: $((SECONDS - start)) s, status $status"
# What it varied, and its verdict.
grep -E 'INFO:reprotest(.build)?:(build "|[A-Z_]+ variation)' "$work/reprotest.log" | sed 's/^INFO:reprotest[.a-z]*://'
sed -n '/^Reproduction/,$p' "$work/reprotest.log"
if [ "$status" -ne 0 ]; then
  echo "package_in_chroot: the builds differ; diffoscope's report is in $work/reprotest.log" >&2
  exit 1
fi
