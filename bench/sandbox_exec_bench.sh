#!/usr/bin/env bash
# Start-up cost of the sandbox-exec stand-in against bubblewrap run directly.
#   bench/sandbox_exec_bench.sh [build/bin/sandbox-exec] [runs]
# Runs both commands alternately (runs times each) and prints mean and median wall time per
# launch of /bin/true, and the ratio stand-in / bare bubblewrap.
set -euo pipefail

stand_in=${1:-build/bin/sandbox-exec}
runs=${2:-200}
[[ -x $stand_in ]] || { echo "no $stand_in; build with: cmake --preset release && cmake --build --preset release" >&2; exit 1; }

work=$(mktemp -d /tmp/sandbox-exec-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/w/.git" "$work/home/.ssh" "$work/home/.aws" "$work/home/.config/gh"
touch "$work/home/.netrc" "$work/home/.git-credentials"

# A workspace-write profile of the shape the sandbox manager generates, with the daemon's
# secret-location additions.
read -r -d '' profile <<'SB' || true
(version 1)
(deny default)
(allow process-exec)
(allow process-fork)
(allow signal (target same-sandbox))
(allow process-info* (target same-sandbox))
(allow file-write-data (require-all (path "/dev/null") (vnode-type CHARACTER-DEVICE)))
(allow sysctl-read (sysctl-name "hw.activecpu") (sysctl-name "hw.ncpu") (sysctl-name "kern.osrelease") (sysctl-name-prefix "kern.proc.pid."))
(allow mach-lookup (global-name "com.apple.system.opendirectoryd.libinfo"))
(allow ipc-posix-shm-read-data ipc-posix-shm-write-create ipc-posix-shm-write-unlink (ipc-posix-name-regex #"^/__KMP_REGISTERED_LIB_[0-9]+$"))
(allow pseudo-tty)
(allow file-read* file-write* file-ioctl (literal "/dev/ptmx"))
(allow file-read* file-write* (require-all (regex #"^/dev/ttys[0-9]+") (extension "com.apple.sandbox.pty")))
(allow file-ioctl (regex #"^/dev/ttys[0-9]+"))
; allow read-only file operations
(allow file-read*)
(allow file-write*
(require-all (subpath (param "WRITABLE_ROOT_0")) (require-not (literal (param "WRITABLE_ROOT_0_EXCLUDED_0"))) (require-not (subpath (param "WRITABLE_ROOT_0_EXCLUDED_0"))) ) (subpath (param "WRITABLE_ROOT_1"))
)
(deny file-write-unlink (require-all (literal (param "WRITABLE_ROOT_0")) (vnode-type DIRECTORY)))
(deny file-write-unlink (require-all (literal (param "WRITABLE_ROOT_1")) (vnode-type DIRECTORY)))

(deny mach-lookup (xpc-service-name-prefix ""))

(deny file-write-unlink (require-all (vnode-type DIRECTORY) (literal (param "PROTECTED_ANCESTOR_0"))))
(deny system-fcntl (fcntl-command 80 110))

(deny network-outbound (remote unix-socket (regex #"^/private/(tmp|var/run)/com\.apple\.launchd\.[^/]+/Listeners$")))
(deny file-write* (regex #"^/private/(tmp|var/run)/com\.apple\.launchd\.[^/]+(/.*)?$"))

(allow file-read-metadata (literal (param "VANTOR_SECRET_PATH_0")) (literal (param "VANTOR_SECRET_PATH_1")) (literal (param "VANTOR_SECRET_PATH_2")) (literal (param "VANTOR_SECRET_PATH_3")) (literal (param "VANTOR_SECRET_PATH_4")))
(deny network-outbound (remote unix-socket (subpath (param "VANTOR_SECRET_PATH_0"))) (remote unix-socket (subpath (param "VANTOR_SECRET_PATH_1"))) (remote unix-socket (subpath (param "VANTOR_SECRET_PATH_2"))) (remote unix-socket (subpath (param "VANTOR_SECRET_PATH_3"))) (remote unix-socket (subpath (param "VANTOR_SECRET_PATH_4"))))
(deny file-read* file-write* (subpath (param "VANTOR_SECRET_PATH_0")) (subpath (param "VANTOR_SECRET_PATH_1")) (subpath (param "VANTOR_SECRET_PATH_2")) (subpath (param "VANTOR_SECRET_PATH_3")) (subpath (param "VANTOR_SECRET_PATH_4")))

(deny file-read* file-write* (regex #"/\.agent-browser(/.*)?$"))
(deny network-outbound (remote unix-socket (regex #"/\.agent-browser(/.*)?$")))
SB

stand_in_cmd=("$stand_in" -p "$profile"
  "-DWRITABLE_ROOT_0=$work/w" "-DWRITABLE_ROOT_0_EXCLUDED_0=$work/w/.git" "-DWRITABLE_ROOT_1=/tmp"
  "-DPROTECTED_ANCESTOR_0=$work/w"
  "-DVANTOR_SECRET_PATH_0=$work/home/.aws" "-DVANTOR_SECRET_PATH_1=$work/home/.config/gh"
  "-DVANTOR_SECRET_PATH_2=$work/home/.git-credentials" "-DVANTOR_SECRET_PATH_3=$work/home/.netrc"
  "-DVANTOR_SECRET_PATH_4=$work/home/.ssh"
  -- /bin/true)
bare_cmd=(bwrap --ro-bind / / /bin/true)
# The mounts and namespaces the stand-in asks of bubblewrap for that profile, spelled by hand
# (less the seccomp filter): the difference to the stand-in is its own work.
same_cmd=(bwrap --die-with-parent --cap-drop ALL --unshare-net --ro-bind / / --dev /dev
  --bind /tmp /tmp
  --perms 0000 --tmpfs "$work/home/.aws" --perms 0000 --tmpfs "$work/home/.config/gh"
  --perms 0000 --ro-bind-data 3 "$work/home/.git-credentials"
  --perms 0000 --ro-bind-data 4 "$work/home/.netrc" --perms 0000 --tmpfs "$work/home/.ssh"
  --ro-bind "$work/w/.git" "$work/w/.git"
  --remount-ro "$work/home/.aws" --remount-ro "$work/home/.config/gh" --remount-ro "$work/home/.ssh"
  /bin/true)

"${stand_in_cmd[@]}" || { echo "the stand-in cannot run here" >&2; exit 1; }
"${bare_cmd[@]}" || { echo "bubblewrap cannot run here" >&2; exit 1; }

# Nanoseconds per run into the two arrays, alternating so drift hits both alike.
stand_in_ns=()
bare_ns=()
same_ns=()
for ((i = 0; i < 10; i++)); do "${stand_in_cmd[@]}"; "${bare_cmd[@]}"; done  # warm-up
for ((i = 0; i < runs; i++)); do
  t0=$(date +%s%N); "${stand_in_cmd[@]}"; t1=$(date +%s%N)
  "${bare_cmd[@]}"; t2=$(date +%s%N)
  "${same_cmd[@]}" 3</dev/null 4</dev/null; t3=$(date +%s%N)
  stand_in_ns+=($((t1 - t0)))
  bare_ns+=($((t2 - t1)))
  same_ns+=($((t3 - t2)))
done

stats() {  # prints "mean median" in microseconds
  printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1; s += $1 } END {
    m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%.0f %.0f\n", s / NR / 1000, m / 1000 }'
}
read -r s_mean s_median < <(stats "${stand_in_ns[@]}")
read -r b_mean b_median < <(stats "${bare_ns[@]}")
read -r m_mean m_median < <(stats "${same_ns[@]}")
printf 'runs: %d each (this machine: %s cores)\n' "$runs" "$(nproc)"
printf '%-44s mean %6d us   median %6d us\n' "sandbox-exec (workspace-write) /bin/true" "$s_mean" "$s_median"
printf '%-44s mean %6d us   median %6d us\n' "bwrap --ro-bind / / /bin/true" "$b_mean" "$b_median"
printf '%-44s mean %6d us   median %6d us\n' "bwrap with the stand-in's mounts" "$m_mean" "$m_median"
awk -v s="$s_median" -v b="$b_median" -v sm="$s_mean" -v bm="$b_mean" \
  'BEGIN { printf "ratio (median): %.2f   ratio (mean): %.2f   goal: under 1.30\n", s / b, sm / bm }'
