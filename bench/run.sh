#!/usr/bin/env bash
# Compares the built vuq with a reference server (nginx answering 200 "OK"
# and closing, with as many workers as cores, and beside it with one worker,
# one event loop as vuq applies every request on its one main thread; and
# Node's own http, the stack that peer programs are built on) in the same
# run, with the same client (wrk, one connection
# per request), and prints requests/s and latency at 1 and 64 senders, the
# same for vuq with auto-copy on, paced scans (500 one at a time, 20 ms
# apart, each on a new connection with a new code, as a phone sends: p50 and
# p99), the CPU time each server spends per scan over the paced run and over
# the 64-sender run (all of nginx's processes), one sender's form POSTs with
# bodies of 100 B, 4 KiB and 64 KiB against nginx's, vuq's resident memory idle and with 1000
# idle connections open, its CPU time over 10 idle seconds, the time from
# start to a listening port, the scan round trip and peak memory while
# hostile senders are held, and, while 64 senders are sending, the time from
# a click on the check box to the settings file and from Alt+F4 to the
# program's end. It fails when vuq does not exit with 0 within 10 s of its
# window being closed, each time.
#
#   bench/run.sh PATH/TO/vuq [--core PATH/TO/vuq_core_server]
#                [--other PATH/TO/vuq] [--other-core PATH/TO/vuq_core_server]
#
# With --core it also measures the receiver without the desktop (the same
# server and hand-off, a plain thread for the main thread, no window), which
# tells the receiver's cost from the desktop's. Both come from the Linux
# build: build/linux/app/vuq and build/linux/bench/vuq_core_server. With
# --other and --other-core, the form-body line measures another build's
# vuq and receiver beside these, in the same round, which tells what a
# change makes of them.
#
# Builds nothing. Runs in a private network namespace (vuq's port 8098 is
# fixed) on an X display of its own, Xvfb with openbox. Environment:
#   BENCH_SECONDS   length of each measured wrk run (default 5)
#   BENCH_HOSTILE_SECONDS  length of the hostile-load run (default 20: more
#                   than one 15 s request limit)
# Needs: xvfb openbox xdotool xclip x11-utils nginx-light nodejs wrk python3 iproute2 util-linux.
set -euo pipefail

usage="usage: bench/run.sh PATH/TO/vuq [--core PATH/TO/vuq_core_server] [--other PATH/TO/vuq] [--other-core PATH/TO/vuq_core_server]"
vuq_built=$(realpath "${1:?$usage}")
core_built=
other_built=
other_core_built=
arguments=("$@")
for ((i = 1; i < ${#arguments[@]}; i += 2)); do
  value=${arguments[i + 1]:?$usage}
  case ${arguments[i]} in
    --core) core_built=$(realpath "$value") ;;
    --other) other_built=$(realpath "$value") ;;
    --other-core) other_core_built=$(realpath "$value") ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
done
bench_dir=$(cd "$(dirname "$0")" && pwd)

# Re-run inside a network namespace of our own, where loopback is ours alone.
if [[ -z ${VUQ_BENCH_ISOLATED:-} ]]; then
  exec unshare -n env VUQ_BENCH_ISOLATED=1 bash "$0" "$@"
fi
ip link set lo up

seconds=${BENCH_SECONDS:-5}
vuq_port=8098
nginx_port=8099      # auto workers: the headline
nginx_one_port=8096  # one worker
core_port=8097
node_port=8095
other_core_port=8094
url_path="/?vuq=true&linhadig=23790504004"

work=$(mktemp -d)
# Only what still runs is ended: the number of a process that has ended may
# belong to another process by now (another test's vuq, say). The shell's
# running jobs are its own; vuq is the probe's child, and is ended only while
# it still is.
running_job() {  # running_job PID: whether PID is one of this shell's running jobs
  [[ -n $1 && " $(jobs -pr | tr '\n' ' ') " == *" $1 "* ]]
}
end_job() {  # end_job PID
  if running_job "$1"; then kill "$1" 2>/dev/null || true; fi
}
cleanup() {
  if running_job "${vuq_probe:-}" && [[ $(ps -o ppid= -p "${vuq_pid:-}" 2>/dev/null | tr -d ' ') == "$vuq_probe" ]]; then
    kill "$vuq_pid" 2>/dev/null || true
  fi
  for pid in $(jobs -pr); do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The end-to-end suites' desktop (Xvfb picks a free display, openbox keeps
# a strip free for a taskbar); it prints the variables that point at it.
PYTHONPATH="$bench_dir/../tests/e2e" PYTHONDONTWRITEBYTECODE=1 \
  python3 -m harness.desktop "$work/desktop" >"$work/desktop.env" 2>"$work/desktop.log" &
desktop_pid=$!
for _ in $(seq 400); do
  [[ $(wc -l <"$work/desktop.env") -ge 2 ]] && break
  running_job "$desktop_pid" || break
  sleep 0.05
done
[[ $(wc -l <"$work/desktop.env") -ge 2 ]] || { echo "the desktop did not start" >&2; cat "$work/desktop.log" >&2; exit 1; }
set -a
source "$work/desktop.env"
set +a

# The reference server. server_pids[NAME]: its processes, whose CPU time is counted.
declare -A server_pids
start_nginx() {  # start_nginx NAME PORT WORKERS
  mkdir -p "$work/$1"
  sed -e "s|@DIR@|$work/$1|g" -e "s|@PORT@|$2|g" -e "s|@WORKERS@|$3|g" \
    "$bench_dir/nginx.conf" >"$work/$1/nginx.conf"
  nginx -c "$work/$1/nginx.conf" -p "$work/$1" -e "$work/$1/error.log" &
  local master=$!
  for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$2/" && break; sleep 0.05; done
  server_pids[$1]="$master $(pgrep -P "$master" | tr '\n' ' ')"
}
start_nginx nginx "$nginx_port" auto
start_nginx nginx_one "$nginx_one_port" 1
node "$bench_dir/node_server.js" "$node_port" &
server_pids[node]=$!
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$node_port/" && break; sleep 0.05; done

# vuq is run from copies, so that each has its own settings file beside it.
for mode in off on; do
  mkdir -p "$work/$mode"
  cp "$vuq_built" "$work/$mode/vuq"
done
if [[ -n $other_built ]]; then
  mkdir -p "$work/other"
  cp "$other_built" "$work/other/vuq"
fi
printf '1\r\n' >"$work/on/vuq.ini"

vuq_pid=       # the program
vuq_probe=     # the probe that started it, which exits with its exit code
vuq_start_ms=  # its time from start to listening
start_vuq() {  # start_vuq MODE
  local out=$work/start.out result=
  : >"$out"
  python3 "$bench_dir/probe.py" start "$vuq_port" -- "$work/$1/vuq" >"$out" &
  vuq_probe=$!
  for _ in $(seq 400); do
    result=$(cat "$out")
    [[ -n $result ]] && break
    sleep 0.05
  done
  vuq_pid=${result%% *}
  vuq_start_ms=${result#* }
  if [[ -z $result || $vuq_start_ms == failed ]]; then
    echo "vuq did not start listening" >&2
    exit 1
  fi
}
close_vuq() {  # closes the window as a user does (Alt+F4) and checks the exit code
  local window code=0
  window=$(xdotool search --sync --onlyvisible --name '^Quorvin$' | head -n 1)
  xdotool windowactivate --sync "$window" key --clearmodifiers alt+F4
  # Bounded: a program that hangs on closing fails the run.
  for _ in $(seq 200); do running_job "$vuq_probe" || break; sleep 0.05; done
  if running_job "$vuq_probe"; then
    echo "vuq did not end within 10 s of closing its window" >&2
    exit 1
  fi
  wait "$vuq_probe" || code=$?
  if [[ $code -ne 0 ]]; then
    echo "vuq exited with $code" >&2
    exit 1
  fi
}

# wrk's figures: requests/s, then p50 and p99 in microseconds.
to_us() {
  awk -v v="$1" 'BEGIN {
    n = v + 0; u = v; sub(/^[0-9.]+/, "", u)
    if (u == "us") f = 1; else if (u == "ms") f = 1000; else if (u == "s") f = 1000000; else f = 1
    printf "%.0f", n * f }'
}
# With a body, each request is a form POST of that file to "/" (post.lua).
measure() {  # measure [--body FILE] PORT SENDERS PID... -> "rps p50_us p99_us cpu_us_per_request"
  local body=
  if [[ $1 == --body ]]; then
    body=$2
    shift 2
  fi
  local port=$1 senders=$2 threads out cpu_before cpu_after
  shift 2
  local request=("http://127.0.0.1:$port$url_path")
  [[ -z $body ]] || request=(-s "$bench_dir/post.lua" "http://127.0.0.1:$port/")
  export VUQ_BENCH_BODY=$body
  threads=$((senders < 8 ? senders : 8))
  wrk -t"$threads" -c"$senders" -d1s -H 'Connection: close' "${request[@]}" >/dev/null  # warm-up
  cpu_before=$(python3 "$bench_dir/probe.py" cpu "$@")
  out=$(wrk -t"$threads" -c"$senders" -d"${seconds}s" -H 'Connection: close' --latency "${request[@]}")
  cpu_after=$(python3 "$bench_dir/probe.py" cpu "$@")
  local rps p50 p99 requests
  rps=$(awk '/^Requests\/sec:/ {printf "%.0f", $2}' <<<"$out")
  p50=$(awk '$1 == "50%" {print $2}' <<<"$out")
  p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
  requests=$(awk '/requests in/ {print $1}' <<<"$out")
  echo "$rps $(to_us "$p50") $(to_us "$p99") $(awk -v c=$((cpu_after - cpu_before)) -v n="$requests" \
    'BEGIN { if (n > 0) printf "%.0f", c / n; else print "-" }')"
}
# Paced scans: "p50_us p99_us answered cpu_us_per_scan".
paced() {  # paced PORT PID...
  local port=$1
  shift
  python3 "$bench_dir/probe.py" paced "$port" "${BENCH_PACED_SCANS:-500}" "$@"
}

# Start to listening: the median of five starts.
starts=()
for _ in 1 2 3 4 5; do
  start_vuq off
  starts+=("$vuq_start_ms")
  close_vuq
done
start_ms=$(printf '%s\n' "${starts[@]}" | sort -n | sed -n 3p)

start_vuq off
# No spinning without work: the CPU time (user and system, in clock ticks)
# that vuq uses over 10 idle seconds, once it has settled after its start.
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
# Measured twice: with the window focused, where the edit box's caret blinks
# (a repaint every half second), and minimized, as it sits while its user
# works in another program.
idle_ticks() {  # idle_ticks: clock ticks over the next 10 s
  local before
  before=$(cpu_ticks "$vuq_pid")
  sleep 10
  echo $(($(cpu_ticks "$vuq_pid") - before))
}
sleep 2
idle_cpu=$(idle_ticks)
idle_window=$(xdotool search --sync --onlyvisible --name '^Quorvin$' | head -n 1)
xdotool windowminimize --sync "$idle_window"
sleep 1
idle_cpu_minimized=$(idle_ticks)
xdotool windowactivate --sync "$idle_window"
read -r idle_kb busy_kb idle_threads idle_held < <(python3 "$bench_dir/probe.py" idle "$vuq_port" 1000 "$vuq_pid")
sleep 11  # vuq closes the idle connections after its 10 s limit

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
row_name() {  # row_name MODE [SUFFIX]
  case $1 in
    core) echo "receiver alone${2:-}" ;;
    nginx_one) echo "nginx 1 worker${2:-}" ;;
    nginx) echo "nginx auto${2:-}" ;;
    node) echo "node http${2:-}" ;;
    other) echo "other vuq auto-copy off${2:-}" ;;
    other_core) echo "other receiver alone${2:-}" ;;
    *) echo "vuq auto-copy $1${2:-}" ;;
  esac
}

declare -A result
for senders in 1 64; do
  result[nginx,$senders]=$(measure "$nginx_port" "$senders" ${server_pids[nginx]})
  result[nginx_one,$senders]=$(measure "$nginx_one_port" "$senders" ${server_pids[nginx_one]})
  result[node,$senders]=$(measure "$node_port" "$senders" ${server_pids[node]})
  result[off,$senders]=$(measure "$vuq_port" "$senders" "$vuq_pid")
done
result[nginx,paced]=$(paced "$nginx_port" ${server_pids[nginx]})
result[nginx_one,paced]=$(paced "$nginx_one_port" ${server_pids[nginx_one]})
result[node,paced]=$(paced "$node_port" ${server_pids[node]})
result[off,paced]=$(paced "$vuq_port" "$vuq_pid")
close_vuq

start_core() {  # start_core PATH PORT VARIABLE: starts it and sets VARIABLE to its pid once it listens
  local log=$work/core-$2.log
  "$1" "$2" >"$log" 2>&1 &
  printf -v "$3" '%s' $!
  for _ in $(seq 100); do grep -q listening "$log" && break; sleep 0.05; done
}
stop_core() {  # stop_core PID
  end_job "$1"
  wait "$1" || { echo "the core server did not end cleanly" >&2; exit 1; }
}
modes=(off on)
if [[ -n $core_built ]]; then
  start_core "$core_built" "$core_port" core_pid
  for senders in 1 64; do result[core,$senders]=$(measure "$core_port" "$senders" "$core_pid"); done
  result[core,paced]=$(paced "$core_port" "$core_pid")
  modes+=(core)
fi

# Form POSTs of three sizes, one sender, in BENCH_BODY_ROUNDS rounds (default
# 1), each round every server in turn: nginx, the receivers, then each vuq,
# started for it. A row is the median of its rounds, column by column. Each
# server must accept the scan in each body first.
body_sizes=(100 4096 65536)
for size in "${body_sizes[@]}"; do python3 "$bench_dir/probe.py" form-body "$size" >"$work/body-$size"; done
bodies() {  # bodies MODE PORT PID...: measures every body size
  local mode=$1 port=$2 size answer
  shift 2
  for size in "${body_sizes[@]}"; do
    answer=$(curl -s --max-time 10 -H 'Content-Type: application/x-www-form-urlencoded' \
      --data-binary "@$work/body-$size" "http://127.0.0.1:$port/")
    if [[ $answer != OK ]]; then
      echo "$(row_name "$mode") did not accept the scan in a body of $size bytes" >&2
      exit 1
    fi
    result[$mode,body$size]+="$(measure --body "$work/body-$size" "$port" 1 "$@")"$'\n'
  done
}
body_modes=(nginx)
[[ -z $core_built ]] || body_modes+=(core)
if [[ -n $other_core_built ]]; then
  start_core "$other_core_built" "$other_core_port" other_core_pid
  body_modes+=(other_core)
fi
body_modes+=(off)
[[ -z $other_built ]] || body_modes+=(other)
for ((round = 0; round < ${BENCH_BODY_ROUNDS:-1}; ++round)); do
  bodies nginx "$nginx_port" ${server_pids[nginx]}
  [[ -z $core_built ]] || bodies core "$core_port" "$core_pid"
  [[ -z $other_core_built ]] || bodies other_core "$other_core_port" "$other_core_pid"
  start_vuq off
  bodies off "$vuq_port" "$vuq_pid"
  close_vuq
  if [[ -n $other_built ]]; then
    start_vuq other
    bodies other "$vuq_port" "$vuq_pid"
    close_vuq
  fi
done
[[ -z $core_built ]] || stop_core "$core_pid"
[[ -z $other_core_built ]] || stop_core "$other_core_pid"
median_columns() {  # each column's median over the lines of standard input
  awk '{ for (i = 1; i <= NF; ++i) v[i, NR] = $i; if (NF > n) n = NF }
    END { for (i = 1; i <= n; ++i) {
      for (r = 1; r <= NR; ++r) c[r] = v[i, r] + 0
      for (r = 2; r <= NR; ++r) for (q = r; q > 1 && c[q - 1] > c[q]; --q) { t = c[q]; c[q] = c[q - 1]; c[q - 1] = t }
      printf "%s%s", (i > 1 ? " " : ""), (NR % 2 ? c[(NR + 1) / 2] : int((c[NR / 2] + c[NR / 2 + 1]) / 2)) }
      print "" }'
}
for mode in "${body_modes[@]}"; do
  for size in "${body_sizes[@]}"; do
    result[$mode,body$size]=$(printf '%s' "${result[$mode,body$size]}" | median_columns)
  done
done

start_vuq on
for senders in 1 64; do result[on,$senders]=$(measure "$vuq_port" "$senders" "$vuq_pid"); done
result[on,paced]=$(paced "$vuq_port" "$vuq_pid")
clipboard=$(timeout 5 xclip -o -selection clipboard 2>/dev/null || true)
close_vuq

# Scans while hostile senders are held: 2000 trickling, 200 maximal bodies.
start_vuq off
read -r quiet_p50 quiet_max hostile_p50 hostile_max hostile_sent hostile_answered hostile_peak_kb < <(
  python3 "$bench_dir/probe.py" hostile "$vuq_port" "$vuq_pid" "${BENCH_HOSTILE_SECONDS:-20}")
close_vuq

# While 64 senders keep sending: a click on CheckBox1, timed until the
# settings file holds it; then closing the window, timed until the program
# has ended, with 0.
rm -f "$work/off/vuq.ini"
start_vuq off
wrk -t8 -c64 -d30s -H 'Connection: close' "http://127.0.0.1:$vuq_port$url_path" >/dev/null 2>&1 &
load_pid=$!
sleep 1
window=$(xdotool search --sync --onlyvisible --name '^Quorvin$' | head -n 1)
read -r win_x win_y win_width < <(xwininfo -id "$window" |
  awk '/Absolute upper-left X/ {x = $4} /Absolute upper-left Y/ {y = $4} /Width:/ {w = $2} END {print x, y, w}')
# The check box's indicator at (14, 40) of the 442 pixel wide design, scaled as the window is.
click_ms=$(python3 "$bench_dir/probe.py" click-saves $((win_x + 14 * win_width / 442)) \
  $((win_y + 40 * win_width / 442)) "$work/off/vuq.ini")
sleep 1
close_began=$(date +%s%N)
close_vuq
close_ms=$((($(date +%s%N) - close_began) / 1000000))
end_job "$load_pid"

echo
echo "vuq $(basename "$vuq_built") against nginx $(nginx -v 2>&1 | sed 's|.*/||') (auto workers on $(nproc) cores; one worker beside it) and node $(node --version) http, wrk ${seconds}s per run, Connection: close"
printf '%-26s %10s %9s %9s %9s   %s\n' "server, senders" "req/s" "p50 us" "p99 us" "CPU us" \
  "to nginx auto (req/s, p50, p99, CPU)"
for senders in 1 64; do
  read -r n_rps n_p50 n_p99 n_cpu <<<"${result[nginx,$senders]}"
  printf '%-26s %10s %9s %9s %9s\n' "nginx auto, $senders" "$n_rps" "$n_p50" "$n_p99" "$n_cpu"
  for mode in nginx_one node "${modes[@]}"; do
    read -r rps p50 p99 cpu <<<"${result[$mode,$senders]}"
    printf '%-26s %10s %9s %9s %9s   %s %s %s %s\n' "$(row_name "$mode" ", $senders")" "$rps" "$p50" "$p99" "$cpu" \
      "$(ratio "$rps" "$n_rps")" "$(ratio "$p50" "$n_p50")" "$(ratio "$p99" "$n_p99")" "$(ratio "$cpu" "$n_cpu")"
  done
done
echo
echo "paced: ${BENCH_PACED_SCANS:-500} scans one at a time, 20 ms apart, each on a new connection with a new code"
printf '%-26s %10s %9s %9s %9s   %s\n' "server" "answered" "p50 us" "p99 us" "CPU us" "to nginx auto (p50, p99, CPU)"
read -r n_p50 n_p99 n_answered n_cpu <<<"${result[nginx,paced]}"
printf '%-26s %10s %9s %9s %9s\n' "nginx auto" "$n_answered" "$n_p50" "$n_p99" "$n_cpu"
for mode in nginx_one node "${modes[@]}"; do
  read -r p50 p99 answered cpu <<<"${result[$mode,paced]}"
  printf '%-26s %10s %9s %9s %9s   %s %s %s\n' "$(row_name "$mode")" "$answered" "$p50" "$p99" "$cpu" \
    "$(ratio "$p50" "$n_p50")" "$(ratio "$p99" "$n_p99")" "$(ratio "$cpu" "$n_cpu")"
done
echo
echo "form POSTs, one sender, one request per connection: the scan's two parameters, then text as a browser sends it"
printf '%-34s %10s %9s %9s %9s   %s\n' "server, body" "req/s" "p50 us" "p99 us" "CPU us" \
  "to nginx auto (req/s, p50, p99, CPU)"
size_name() { case $1 in 100) echo "100 B" ;; *) echo "$(($1 / 1024)) KiB" ;; esac; }
for size in "${body_sizes[@]}"; do
  read -r n_rps n_p50 n_p99 n_cpu <<<"${result[nginx,body$size]}"
  printf '%-34s %10s %9s %9s %9s\n' "nginx auto, $(size_name "$size")" "$n_rps" "$n_p50" "$n_p99" "$n_cpu"
  for mode in "${body_modes[@]:1}"; do
    read -r rps p50 p99 cpu <<<"${result[$mode,body$size]}"
    printf '%-34s %10s %9s %9s %9s   %s %s %s %s\n' "$(row_name "$mode" ", $(size_name "$size")")" "$rps" "$p50" \
      "$p99" "$cpu" "$(ratio "$rps" "$n_rps")" "$(ratio "$p50" "$n_p50")" "$(ratio "$p99" "$n_p99")" \
      "$(ratio "$cpu" "$n_cpu")"
  done
done
for mode in "${body_modes[@]}"; do
  read -r _ small_p50 _ small_cpu <<<"${result[$mode,body4096]}"
  read -r _ large_p50 _ large_cpu <<<"${result[$mode,body65536]}"
  echo "$(row_name "$mode"): a 64 KiB body's p50 $(ratio "$large_p50" "$small_p50")x" \
    "a 4 KiB body's, its CPU $(ratio "$large_cpu" "$small_cpu")x"
done

echo
echo "vuq resident memory: idle $((idle_kb / 1024)) MiB; with $idle_held idle connections $((busy_kb / 1024)) MiB" \
  "(+$(((busy_kb - idle_kb) / 1024)) MiB, $idle_threads connection threads)"
echo "vuq CPU time over 10 idle seconds: ${idle_cpu} clock ticks ($(getconf CLK_TCK) a second) with its window" \
  "focused (the caret blinks), ${idle_cpu_minimized} minimized"
echo "vuq start to listening: ${start_ms} ms (median of 5: ${starts[*]})"
echo "vuq scans while 2000 senders trickle a byte per 8 s and 200 hold a 64 KiB body" \
  "(${BENCH_HOSTILE_SECONDS:-20} s, one scan at a time): ${hostile_answered} of ${hostile_sent} answered;" \
  "p50 ${hostile_p50} us ($(ratio "$hostile_p50" "$quiet_p50")x the quiet ${quiet_p50} us)," \
  "max ${hostile_max} us (quiet ${quiet_max} us); peak resident memory $((hostile_peak_kb / 1024)) MiB"
echo "vuq while 64 senders were sending: ${click_ms} ms from a click on the check box to the settings file;" \
  "closed with exit code 0, ${close_ms} ms from Alt+F4 to exit"
echo "clipboard after the auto-copy runs: \"$clipboard\""
