# Sourced by the test runners. A sanitizer build keeps up with a lower time scale than the one a
# test names: KESTRIN_TEST_TIME_SCALE, when set, lowers every time scale above it.

# The time scale to run at when a test names `$1`.
test_time_scale() {
  if [ -n "${KESTRIN_TEST_TIME_SCALE:-}" ] && (($1 > KESTRIN_TEST_TIME_SCALE)); then
    echo "$KESTRIN_TEST_TIME_SCALE"
  else
    echo "$1"
  fi
}

# Lowers every --time-scale value in the array variable named by $1.
apply_test_time_scale() {
  local -n list=$1
  local i
  for i in "${!list[@]}"; do
    [ "${list[$i]}" = --time-scale ] && list[$((i + 1))]=$(test_time_scale "${list[$((i + 1))]}")
  done
  return 0
}
