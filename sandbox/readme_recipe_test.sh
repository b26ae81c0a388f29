#!/usr/bin/env bash
# Runs a recipe of the README as it is written there: the indented block
# after the line "<!-- recipe: NAME -->". Its "kestrel> " lines are typed on
# the console of the run in it; the other lines are the shell's. It runs at
# the top of a scratch tree whose build/ is the build's, so that the boards
# it makes are its own. The tftp recipe runs in a network and mount
# namespace of the test's own and must leave no server and no device.
# usage: readme_recipe_test.sh SOURCE_DIR NAME
set -euo pipefail
src=$1 name=$2
fail() {
    echo "FAIL: $*"
    exit 1
}

recipe=$(awk -v name="$name" '
    $0 == "<!-- recipe: " name " -->" { on = 1; next }
    on && /^    / { print substr($0, 5); seen = 1; next }
    on && seen && !/^$/ { exit }' "$src/README.md")
[ -n "$recipe" ] || fail "the README has no recipe '$name'"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/kestrel-recipe.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
ln -s "$src/build" "$scratch/build"
cd "$scratch"
{ grep '^kestrel> ' <<<"$recipe" || true; } | sed 's/^kestrel> //' | tr '\n' '\r' >typed
{
    echo "set -euo pipefail"
    grep -v '^kestrel> ' <<<"$recipe" |
        if [ "$name" = tftp ]; then
            # The namespace that the recipe makes, to find what holds it afterwards.
            sed 's|^ip netns add kestrel$|&; ns_inode=$(stat -L -c %i /run/netns/kestrel)|'
        else
            cat
        fi
    if [ "$name" = tftp ]; then
        cat <<'CHECK'
if kill -0 "$tftpd" 2>/dev/null; then echo "FAIL: in.tftpd still runs"; exit 1; fi
for ns in /proc/[0-9]*/ns/net; do
    if [ "$(stat -L -c %i "$ns" 2>/dev/null)" = "$ns_inode" ]; then
        echo "FAIL: ${ns%/ns/net} keeps the namespace and its device"; exit 1
    fi
done
! ip netns list | grep -qw kestrel || { echo "FAIL: the namespace is left"; exit 1; }
CHECK
    fi
} >recipe.sh

case "$name" in
    tftp)
        [ "$(id -u)" -eq 0 ] || { echo "needs root for its namespaces"; exit 77; }
        # /run/netns and the served folder are the test's own.
        mkdir -p /tmp/kestrel-tftp
        unshare --net --mount bash -c '
            mount --make-rprivate /
            mkdir -p /run/netns && mount -t tmpfs tmpfs /run/netns
            mount -t tmpfs tmpfs /tmp/kestrel-tftp
            bash recipe.sh <typed' >log 2>&1 || { cat log; fail "the recipe failed"; }
        rmdir /tmp/kestrel-tftp 2>/dev/null || true
        grep -q "^handover: entry=0xc0100000 " log || { cat log; fail "netboot did not start app.bin"; }
        ;;
    usb)
        bash recipe.sh <typed >log 2>&1 || { cat log; fail "the recipe failed"; }
        size=$(stat -c %s build/images/payloads/app.bin)
        grep -q "totoal rcv data length = $size bytes" log || { cat log; fail "app.bin did not arrive"; }
        ;;
    *)
        bash recipe.sh <typed >log 2>&1 || { cat log; fail "the recipe failed"; }
        ;;
esac
echo "recipe '$name' ran as written"
