#!/usr/bin/env bash
# tools/install-deps.sh against stand-ins for dpkg-query, apt-get, sudo and
# npm: which packages it takes for missing by their dpkg state, and that it
# asks apt to wait for its lock rather than fail on it.
set -euo pipefail
installer="$(cd "$(dirname "$0")/../../.." && pwd)/tools/install-deps.sh"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/bin"
# dpkg-query -W -f='${Status}' NAME: the state from $scratch/states, where
# a package that is not listed has the default state.
cat > "$scratch/bin/dpkg-query" <<'STUB'
#!/bin/sh
for name; do :; done
state=$(sed -n "s/^$name=//p" "$STATES")
printf '%s' "${state:-$DEFAULT_STATE}"
STUB
printf '#!/bin/sh\necho "apt-get $*" >> "$CALLS"\n' > "$scratch/bin/apt-get"
printf '#!/bin/sh\nexec "$@"\n' > "$scratch/bin/sudo"
printf '#!/bin/sh\n' > "$scratch/bin/npm"
chmod +x "$scratch/bin/"*

failed=0
# default state, one package's state → the apt-get calls made
check() {
  local default=$1 listed=$2 expected=$3
  : > "$scratch/calls"
  printf '%s\n' "$listed" > "$scratch/states"
  PATH="$scratch/bin:$PATH" STATES="$scratch/states" CALLS="$scratch/calls" DEFAULT_STATE="$default" \
    "$installer" > /dev/null
  local calls
  calls=$(cat "$scratch/calls")
  if [ "$calls" != "$expected" ]; then
    echo "FAIL: every package '$default', $listed:"
    echo "  expected: $expected"
    echo "  got:      $calls"
    failed=1
  fi
}

wait=" -o DPkg::Lock::Timeout=900"
check "install ok installed" "" ""
check "install ok triggers-pending" "" ""
check "install ok installed" "xauth=install ok triggers-awaited" ""
check "install ok installed" "cmake=hold ok installed" ""
check "install ok installed" "xauth=deinstall ok config-files" \
  "apt-get$wait update -qq
apt-get$wait install -y -qq --no-install-recommends xauth"
check "install ok installed" "zip=install ok half-configured" \
  "apt-get$wait update -qq
apt-get$wait install -y -qq --no-install-recommends zip"
exit "$failed"
