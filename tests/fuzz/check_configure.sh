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
# check NAME FLAGS OPTIONS_NAMED: OPTIONS_NAMED empty means the check lets the tree through.
check() {
  local name=$1 flags=$2 expected=$3
  local out status
  out=$("$cmake" -S "$src" -B "$work/$name" -DVOKARA_FUZZ=ON $flags 2>&1)
  status=$?
  if [[ -z $expected ]]; then
    if grep -q 'builds the fuzz targets only' <<<"$out"; then echo "FAIL $name: refused"; echo "$out"; fail=1; fi
    return
  fi
  if [[ $status == 0 ]]; then echo "FAIL $name: configure succeeded"; fail=1; return; fi
  if ! tr -s ' \n' ' ' <<<"$out" | grep -qF -- "configure it with $expected"; then
    echo "FAIL $name: the message does not name '$expected':"; echo "$out"; fail=1
  fi
  if grep -q -- '-- Found' <<<"$out"; then echo "FAIL $name: configure went on to find packages"; fail=1; fi
}
check defaults "" "-DVOKARA_BUILD_TESTS=OFF -DVOKARA_BUILD_HOST=OFF"
check tests_on "-DVOKARA_BUILD_HOST=OFF" "-DVOKARA_BUILD_TESTS=OFF"
check host_on "-DVOKARA_BUILD_TESTS=OFF" "-DVOKARA_BUILD_HOST=OFF"
check both_off "-DVOKARA_BUILD_TESTS=OFF -DVOKARA_BUILD_HOST=OFF" ""
[[ $fail == 0 ]] && echo "ok"
exit $fail
