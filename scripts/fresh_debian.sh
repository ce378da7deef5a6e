#!/usr/bin/env bash
# The first play on a new Debian 12 with only git, by hand (about two minutes, most of them
# downloads: not a test stage). Run as root from the repository; it builds, in DIR (default
# build-fresh/, made anew by each run and kept afterwards):
#   1. a Debian 12 with debootstrap (minbase and git), and a user "player" without sudo;
#   2. as the player, a clone of this repository's HEAD and `./dev run --version`, which must
#      exit with status 1 and print the command to run as root;
#   3. as root in it, that command (scripts/setup.sh play), and Xvfb, xdotool and xwd, which
#      only this script needs to look at the game;
#   4. as the player again, `./dev run` under Xvfb: the world's first chunk file, a
#      screenshot (DIR/first-frame.xwd), Escape, and the game's exit status 0.
# The logs of the steps are in DIR too (debootstrap.log, first-run.txt, setup.log, build.log).
# Each step prints what it saw. The chroot's /proc and /dev/shm are mounted for the steps
# and unmounted at the end.
#   scripts/fresh_debian.sh [DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(realpath -m "${1:-build-fresh}")
mirror=http://deb.debian.org/debian

if [ "$(id -u)" -ne 0 ]; then
  echo "fresh_debian: debootstrap and chroot need root" >&2
  exit 1
fi
scripts/setup.sh all >/dev/null

step() { echo "== $*"; }
as_player() { chroot --userspec=player:player "$root" env -i HOME=/home/player PATH=/usr/bin:/bin LANG=C.UTF-8 "$@"; }
as_root() { chroot "$root" env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"; }
unmount() {
  for point in "$root/dev/shm" "$root/proc"; do
    if mountpoint -q "$point"; then umount "$point"; fi
  done
}
trap unmount EXIT

# A machine of an earlier run would have the packages already: each run starts afresh.
if [ -e "$root" ]; then
  unmount
  if grep -q " $root/" /proc/mounts; then
    echo "fresh_debian: something is still mounted below $root; not removing it" >&2
    exit 1
  fi
  rm -rf --one-file-system -- "$root"
fi
step "debootstrap bookworm (minbase, git) into $root"
start=$SECONDS
mkdir -p "$root"
debootstrap --variant=minbase --include=git,ca-certificates bookworm "$root" "$mirror" >"$root/debootstrap.log" 2>&1 || {
  echo "debootstrap failed; see $root/debootstrap.log" >&2
  exit 1
}
echo "debootstrap: $((SECONDS - start)) s"
mount -t proc proc "$root/proc"
mount -t tmpfs -o mode=1777 shm "$root/dev/shm"
cp /etc/resolv.conf "$root/etc/resolv.conf"
as_root sh -c 'id player >/dev/null 2>&1 || useradd --create-home --shell /bin/bash player'
step "sudo in the chroot: $(as_root sh -c 'command -v sudo || echo none')"

step "as the player: git clone and ./dev run --version"
rm -rf "$root/home/player/vandrel"
git clone --quiet --no-local "$PWD" "$root/home/player/vandrel"
chroot "$root" chown -R player:player /home/player/vandrel
set +e
as_player sh -c 'cd ~/vandrel && ./dev run --version' >"$root/first-run.txt" 2>&1
status=$?
set -e
cat "$root/first-run.txt"
echo "./dev run --version as the player: exit status $status"
[ "$status" -eq 1 ] || {
  echo "fresh_debian: expected status 1 and the root command" >&2
  exit 1
}

step "as root: the command it printed, and the tools this script looks with"
start=$SECONDS
as_root /home/player/vandrel/scripts/setup.sh play >"$root/setup.log" 2>&1
as_root apt-get install -y --no-install-recommends xvfb xauth xdotool x11-apps >>"$root/setup.log" 2>&1
echo "setup: $((SECONDS - start)) s ($(as_root dpkg-query -W -f='.\n' | wc -l) packages installed)"

step "as the player: ./dev run under Xvfb"
start=$SECONDS
as_player sh -c 'cd ~/vandrel && ./dev run --version' >"$root/build.log" 2>&1
echo "build: $((SECONDS - start)) s; $(tail -1 "$root/build.log")"
cat >"$root/home/player/play.sh" <<'EOF'
#!/bin/sh
# Xvfb on a display it picks, the game on it, its first chunk, a screenshot, then Escape.
set -eu
exec 3>/tmp/display
Xvfb -displayfd 3 -screen 0 1280x720x24 -nolisten tcp 2>/dev/null &
xvfb=$!
while [ ! -s /tmp/display ]; do sleep 0.1; done
export DISPLAY=":$(cat /tmp/display)"
cd ~/vandrel
./dev run >/tmp/game.out 2>/tmp/game.err &
game=$!
tries=0
until [ -s data/worlds/test_world/chunks/0_0.chunk ] && xdotool search --name "Vandrel game" >/dev/null; do
  tries=$((tries + 1))
  [ $tries -lt 300 ] || { echo "no window"; kill $game $xvfb; exit 1; }
  sleep 0.1
done
sleep 1
xwd -root -silent >/tmp/first-frame.xwd
echo "first chunk file: $(stat -c %s data/worlds/test_world/chunks/0_0.chunk) bytes"
until ! kill -0 $game 2>/dev/null; do
  xdotool key Escape
  sleep 1
done
set +e
wait $game
status=$?
set -e
echo "the game's exit status after Escape: $status"
grep -E '^INFO: (SDL|DISPLAY|RENDERER):' /tmp/game.out || true
kill $xvfb
exit $status
EOF
chmod 755 "$root/home/player/play.sh"
as_player /home/player/play.sh
cp "$root/tmp/first-frame.xwd" "$root/first-frame.xwd"
echo "screenshot: $root/first-frame.xwd"
