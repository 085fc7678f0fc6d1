#!/usr/bin/env bash
# Configures fuzz trees with the unit tests or the host on: each must stop before looking for
# any package, with a message naming every option to turn off. With both off the configure
# goes on past that check.
set -uo pipefail
cmake=$1
src=$2
work=$3
rm -rf "$work" && mkdir -p "$work"

fail=0
# [options given, what the message must name]
check() {
  local name=$1 flags=$2 expected=$3
  local out
  out=$("$cmake" -S "$src" -B "$work/$name" -DVOKARA_FUZZ=ON $flags 2>&1)
  local status=$?
  if [[ $status == 0 ]]; then echo "FAIL $name: configure succeeded"; fail=1; return; fi
  local message
  message=$(tr -s ' \n' ' ' <<<"$out")
  if ! grep -qF -- "configure it with $expected" <<<"$message"; then
    echo "FAIL $name: the message does not name '$expected':"; echo "$out"; fail=1
  fi
  if grep -q -- '-- Found' <<<"$out"; then echo "FAIL $name: configure went on to find packages"; fail=1; fi
}
check defaults "" "-DVOKARA_BUILD_TESTS=OFF -DVOKARA_BUILD_HOST=OFF"
check tests_on "-DVOKARA_BUILD_HOST=OFF" "-DVOKARA_BUILD_TESTS=OFF"
check host_on "-DVOKARA_BUILD_TESTS=OFF" "-DVOKARA_BUILD_HOST=OFF"
out=$("$cmake" -S "$src" -B "$work/both_off" -DVOKARA_FUZZ=ON -DVOKARA_BUILD_TESTS=OFF -DVOKARA_BUILD_HOST=OFF 2>&1)
if grep -q 'builds the fuzz targets only' <<<"$out"; then echo "FAIL both_off: refused"; echo "$out"; fail=1; fi
[[ $fail == 0 ]] && echo "ok"
exit $fail
