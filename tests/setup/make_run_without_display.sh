#!/bin/bash
# `make run` and `make run-root` without a display: the message comes first
# and nothing is installed, configured or built. The Makefile runs in a
# scratch copy of the checkout's top level, where the package script and
# cmake are stand-ins that only leave a mark (the real ones are never run).
# The display check is slowed down through make's SHELL, so a step that does
# not wait for it shows up whatever the timing; `make build` still runs all
# of them without a display.
set -u
src="${1:?usage: make_run_without_display.sh SOURCE_DIR}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/top/scripts" "$work/bin"
cp "$src/Makefile" "$work/top/"
printf 'touch "%s/deps-ran"\n' "$work" > "$work/top/scripts/deps.sh"
printf '#!/bin/sh\ntouch "%s/cmake-ran"\n' "$work" > "$work/bin/cmake"
cat > "$work/bin/slow-sh" <<'EOF'
#!/bin/sh
case "$2" in *DISPLAY*) sleep 1 ;; esac
exec /bin/sh "$@"
EOF
chmod +x "$work/bin/cmake" "$work/bin/slow-sh"

fail=0
check() {  # goal, make options...
    local goal="$1"
    shift
    rm -f "$work/deps-ran" "$work/cmake-ran"
    (cd "$work/top" && env -u DISPLAY -u WAYLAND_DISPLAY -u MAKEFLAGS -u MAKELEVEL PATH="$work/bin:$PATH" \
        make --no-print-directory "$@" SHELL="$work/bin/slow-sh" "$goal") >"$work/out" 2>"$work/err"
    local status=$?
    local what="make $* $goal"
    if [ "$status" -eq 0 ]; then
        echo "FAIL: $what succeeded without a display"; fail=1
    fi
    if ! head -n 1 "$work/err" | grep -q '^make run: no display'; then
        echo "FAIL: $what did not begin with the message:"; cat "$work/err"; fail=1
    fi
    for mark in deps-ran cmake-ran; do
        if [ -e "$work/$mark" ]; then
            echo "FAIL: $what ran ${mark%-ran} before stopping"; fail=1
        fi
    done
    if [ -s "$work/out" ]; then
        echo "FAIL: $what printed commands:"; cat "$work/out"; fail=1
    fi
}

for goal in run run-root; do
    check "$goal"
    check "$goal" -j4
done

# Without a display the build itself is not refused.
rm -f "$work/deps-ran" "$work/cmake-ran"
if ! (cd "$work/top" && env -u DISPLAY -u WAYLAND_DISPLAY -u MAKEFLAGS -u MAKELEVEL PATH="$work/bin:$PATH" \
        make --no-print-directory -j4 build) >/dev/null 2>&1 \
    || [ ! -e "$work/deps-ran" ] || [ ! -e "$work/cmake-ran" ]; then
    echo "FAIL: make build without a display did not run the package script and cmake"; fail=1
fi

[ "$fail" -eq 0 ] && echo "make run without a display: message first, nothing run"
exit "$fail"
