# Sourced by the test runners. A sanitizer build keeps up with a lower time scale than the one a
# test names: KESTRIN_TEST_TIME_SCALE, when set, lowers every --time-scale value above it in the
# array variable named by $1.
apply_test_time_scale() {
  local -n list=$1
  [ -n "${KESTRIN_TEST_TIME_SCALE:-}" ] || return 0
  local i
  for i in "${!list[@]}"; do
    [ "${list[$i]}" = --time-scale ] && ((list[i + 1] > KESTRIN_TEST_TIME_SCALE)) &&
      list[$((i + 1))]=$KESTRIN_TEST_TIME_SCALE
  done
  return 0
}
