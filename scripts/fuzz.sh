#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, writes seed corpora of real inputs into temporary folders and fuzzes
# every reader of peer bytes, each for its share of the fuzzing time (the table at the end), as many at a time as
# there are processors to use.
# Exits non-zero when a fuzzer finds a crash or a hang (the input lands in <build>/artifacts) or the build
# fails; exits 0, saying why, when no clang here can both parse <expected> and link libFuzzer.
#   VORLYN_FUZZ_SECONDS    the whole fuzzing time in seconds, shared out by the table (default 60)
#   VORLYN_FUZZ_BUILD_DIR  build folder (default build-fuzz-clang)
#   CLANGXX                the clang++ to try first
set -euo pipefail
cd "$(dirname "$0")/.."

total_seconds=${VORLYN_FUZZ_SECONDS:-60}
if ! [[ "$total_seconds" =~ ^[1-9][0-9]{0,5}$ ]]; then
  echo "fuzz: VORLYN_FUZZ_SECONDS must be a whole number of seconds from 1 to 999999, not '$total_seconds'" >&2
  exit 2
fi
build_dir=${VORLYN_FUZZ_BUILD_DIR:-build-fuzz-clang}

skip() {
  echo "fuzz: SKIPPED: $1"
  exit 0
}

probe_dir=$(mktemp -d)
corpus_root=""
trap 'rm -rf "$probe_dir" ${corpus_root:+"$corpus_root"}' EXIT
printf '%s\n' '#include <expected>' 'std::expected<int, int> probe;' \
  'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' >"$probe_dir/probe.cpp"

# The first clang that links libFuzzer and parses libstdc++'s <expected>, as it is or with the concepts level
# libstdc++ 12 asks for (clang 16-18 implement it but still announce the older level).
clangxx='' extra_flags=''
for candidate in ${CLANGXX:-} clang++-20 clang++-19 clang++-18 clang++-17 clang++-16 clang++; do
  command -v "$candidate" >/dev/null 2>&1 || continue
  for extra in '' '-D__cpp_concepts=202002L -Wno-macro-redefined'; do
    # shellcheck disable=SC2086 # extra holds separate flags
    if "$candidate" -std=c++2b $extra -fsanitize=fuzzer,address,undefined "$probe_dir/probe.cpp" \
      -o "$probe_dir/probe" 2>>"$probe_dir/err"; then
      clangxx=$(command -v "$candidate") extra_flags=$extra
      break 2
    fi
  done
done
[ -n "$clangxx" ] || skip "no clang++ here links libFuzzer and parses <expected> (scripts/install-deps.sh installs clang-16 and libclang-rt-16-dev): $(head -n 1 "$probe_dir/err" 2>/dev/null)"

# A build folder made with another compiler starts afresh: CMake would drop the flags while it switches.
if [ -f "$build_dir/CMakeCache.txt" ] && ! grep -qx "CMAKE_CXX_COMPILER:[A-Z]*=$clangxx" "$build_dir/CMakeCache.txt"; then
  rm -rf "$build_dir/CMakeCache.txt" "$build_dir/CMakeFiles"
fi
cmake -S fuzz -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER="$clangxx" \
  -DCMAKE_CXX_FLAGS="$extra_flags" >/dev/null
cmake --build "$build_dir" -j "$(nproc)"

artifacts="$build_dir/artifacts"
mkdir -p "$artifacts"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
corpus_root=$(mktemp -d)

# fuzz <what> <fuzzer> <seed writer> <share of the fuzzing time in percent>; at least one second each.
fuzz() {
  local what=$1 fuzzer=$2 seeds=$3 share=$4
  local seconds=$((total_seconds * share / 100))
  [ "$seconds" -ge 1 ] || seconds=1
  local corpus="$corpus_root/$fuzzer" log="$build_dir/$fuzzer.log" status=0
  "$build_dir/$seeds" "$corpus"
  echo "fuzz: $what for ${seconds}s (log: $log)"
  "$build_dir/$fuzzer" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "$corpus" >"$log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    tail -n 80 "$log"
    echo "fuzz: FAILED: the $what fuzzer exited with $status; the input is in $artifacts/" \
      "(replay: $build_dir/$fuzzer <input>)"
    exit 1
  fi
  local runs
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  echo "fuzz: PASSED: $what, ${runs:-?} inputs in ${seconds}s, no crash"
}

# The fuzzers run side by side, one per processor this script may use: each fuzzer is one process, so its share
# of the time is the same and the whole takes less.
fuzz_jobs=$(nproc)
pids=()
failed=0
run() {
  if ((${#pids[@]} >= fuzz_jobs)); then
    wait "${pids[0]}" || failed=1
    pids=("${pids[@]:1}")
  fi
  fuzz "$@" &
  pids+=($!)
}

# The readers and their shares (percent of the fuzzing time). The frame and stream readers get the most:
# they are the largest and take every byte of a session. The channel fuzzers handshake for every input, so
# they run fewer inputs in their time.
run "tile frame reader" tile_frame_fuzz make_tile_frame_seeds 6
run "session-stream reader" session_stream_fuzz make_session_stream_seeds 4
run "secure channel handshake and records" secure_channel_fuzz make_secure_channel_seeds 8
run "opening records" opening_records_fuzz make_opening_records_seeds 7
run "JSON reader" json_reader_fuzz make_json_reader_seeds 6
run "rendezvous server's signaling lines" rendezvous_signaling_fuzz make_rendezvous_signaling_seeds 5
run "signaling client's lines" signaling_client_fuzz make_signaling_client_seeds 5
run "introduction candidate list" peer_candidates_fuzz make_peer_candidates_seeds 4
run "deployment's rendezvous file" rendezvous_config_fuzz make_rendezvous_config_seeds 1
run "deployment's account-server file" account_server_config_fuzz make_account_server_config_seeds 1
run "account client's reading of sign-in answers" account_activation_fuzz make_account_activation_seeds 1
run "company pane's reading of workspace answers" company_workspace_fuzz make_company_workspace_seeds 1
run "company pane's saved sign-in item" account_item_fuzz make_account_item_seeds 1
run "plane digest and video feedback headers" stream_headers_fuzz make_stream_headers_seeds 1
run "camera call inside a session" camera_call_fuzz make_camera_call_seeds 1
run "support and meeting chat records" chat_records_fuzz make_chat_records_seeds 1
run "call rosters and media records" call_records_fuzz make_call_records_seeds 2
run "call video decoding" call_video_fuzz make_call_video_seeds 2
run "clipboard picture reader" clipboard_image_fuzz make_clipboard_image_seeds 3
run "clipboard file-pack reader" file_pack_fuzz make_file_pack_seeds 3
run "file-transfer payloads" fx_wire_fuzz make_fx_wire_seeds 3
run "file client's reading of replies" fx_client_fuzz make_fx_client_seeds 3
run "mount table reader" mount_info_fuzz make_mount_info_seeds 1
run "host file server's requests" fx_host_fuzz make_fx_host_seeds 3
run "names a transfer makes on either side" transfer_names_fuzz make_transfer_names_seeds 1
run "file panel's dropped uri-lists" uri_list_fuzz make_uri_list_seeds 1
run "peer tool's --get/--put values" lan_peer_transfer_fuzz make_lan_peer_transfer_seeds 1
run "peer tool's --click value" lan_peer_click_fuzz make_lan_peer_click_seeds 1
run "Calls pane's ID field" calls_id_field_fuzz make_calls_id_field_seeds 1
run "chat history file reader" chat_history_fuzz make_chat_history_seeds 1
run "saved-devices file reader" devices_file_fuzz make_devices_file_seeds 1
run "connection history file reader" connection_history_fuzz make_connection_history_seeds 1
run "trusted host keys file reader" known_host_keys_fuzz make_known_host_keys_seeds 1
run "service's reading of control-socket requests" control_request_fuzz make_control_request_seeds 1
run "client's reading of control-socket replies" control_reply_fuzz make_control_reply_seeds 1
run "stored enrollment state" enrollment_state_fuzz make_enrollment_state_seeds 1
run "exchange's reading of the account server's answers" enrollment_answer_fuzz make_enrollment_answer_seeds 1
run "support summary of a refusal" diagnostic_summary_fuzz make_diagnostic_summary_seeds 1
run "peer check's reading of /proc files" process_files_fuzz make_process_files_seeds 1
run "service's reading of the machine record" machine_record_fuzz make_machine_record_seeds 1
run "service's reading of the host-lease inputs" lease_input_fuzz make_lease_input_seeds 1
run "client's reading of lease answers" lease_reply_fuzz make_lease_reply_seeds 1
run "per-user password file of the migration" user_password_file_fuzz make_user_password_file_seeds 1
run "managed host's configure settings" managed_host_settings_fuzz make_managed_host_settings_seeds 1
run "managed host's stored items" managed_host_items_fuzz make_managed_host_items_seeds 1
run "single-instance lock record, command lines and instance-socket lines" running_copies_fuzz make_running_copies_seeds 1
run "update feed and update-server file" update_feed_fuzz make_update_feed_seeds 1
run "log redaction filter" log_redaction_fuzz make_log_redaction_seeds 1
run "update package: entry filter, unpacker and manifest" update_package_fuzz make_update_package_seeds 1
run "guided installer's manifest reader" installer_manifest_fuzz make_installer_manifest_seeds 1
run "setup window's reading of status and save replies" setup_status_fuzz make_setup_status_seeds 1
run "camera driver buffers to BGRA" camera_buffer_fuzz make_camera_buffer_seeds 2
for pid in "${pids[@]}"; do
  wait "$pid" || failed=1
done
if ((failed)); then
  echo "fuzz: FAILED: see the fuzz: FAILED lines above"
  exit 1
fi
