# Timed stages for scripts/setup, scripts/test and scripts/fuzz (sourced).
#   stage NAME COMMAND [ARG ...]    runs a stage in the foreground
#   stage_bg NAME COMMAND [ARG ...] starts one beside the others; its output
#                                    goes to a log, printed whole when it ends
#   stage_wait NAME ...             waits for stages started with stage_bg;
#                                    non-zero when any of them failed
# A stage runs where set -e does not reach (its failure is counted, not
# fatal): a function run as a stage returns the failure of each step itself.
# Each stage ends with a line "-- NAME: N s (ok|FAILED)", so a slow or
# failing stage shows in every log.

stage_dir=${stage_dir:-build/stages}
declare -A stage_pid=() stage_start=()

stage_line() {
  local name=$1 seconds=$2 status=$3
  if [ "$status" -eq 0 ]; then
    echo "-- $name: ${seconds} s (ok)"
  else
    echo "-- $name: ${seconds} s (FAILED, exit $status)"
  fi
}

stage() {
  local name=$1 start status=0
  shift
  echo "== $name"
  start=$SECONDS
  "$@" || status=$?
  stage_line "$name" $((SECONDS - start)) "$status"
  return "$status"
}

stage_bg() {
  local name=$1
  shift
  echo "== $name (beside the others)"
  mkdir -p "$stage_dir"
  stage_start[$name]=$SECONDS
  rm -f "$stage_dir/$name.end"
  (
    status=0
    "$@" || status=$?
    echo "$SECONDS" >"$stage_dir/$name.end"
    exit "$status"
  ) >"$stage_dir/$name.log" 2>&1 &
  stage_pid[$name]=$!
}

# Runs the command at a lower priority (nice 10): work that only has to use
# the cores the stages beside it leave idle, such as a build beside the gui
# tests, so that their timing stays as it is on an idle machine.
low_priority() {
  (
    renice -n 10 -p "$BASHPID" >/dev/null || exit
    "$@"
  )
}

stage_wait() {
  local name failed=0 status end
  for name in "$@"; do
    status=0
    wait "${stage_pid[$name]}" || status=$?
    echo "== $name (output)"
    cat "$stage_dir/$name.log"
    # Its own time: from its start to its end, not to this wait.
    end=$(cat "$stage_dir/$name.end" 2>/dev/null || echo "$SECONDS")
    stage_line "$name" $((end - ${stage_start[$name]})) "$status"
    [ "$status" -eq 0 ] || failed=1
  done
  return "$failed"
}

# The sanitizer build (clang, AddressSanitizer + UndefinedBehaviorSanitizer)
# that serves the unit and peer tests and the fuzz targets alike: the
# libraries at -O1 with the fuzzers' coverage where a target fuzzes them,
# the tests at -O0; line tables only as debug information (what the
# sanitizers' reports name). Builds the given targets, or everything.
sanitizer_build() {
  local options=(-G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
    -DCMAKE_CXX_FLAGS=-O1 -DCMAKE_C_FLAGS_DEBUG=-gline-tables-only -DCMAKE_CXX_FLAGS_DEBUG=-gline-tables-only
    -DQUELMAR_SANITIZE=ON -DQUELMAR_FUZZ=ON -DQUELMAR_WITH_GUI=OFF)
  # Configured when new or when these options changed since (their stamp):
  # never again while another stage runs the tests of the same folder.
  local stamp=build/san/.quelmar-options
  if [ ! -f build/san/build.ninja ] || [ "$(cat "$stamp" 2>/dev/null)" != "${options[*]}" ]; then
    cmake -S . -B build/san "${options[@]}" >/dev/null || return
    printf '%s' "${options[*]}" >"$stamp"
  fi
  ninja -C build/san "$@"
}
