#!/usr/bin/env bash
# Runs the workflow's example (workflow/tests/config.example.yaml, the
# README's recommended line included) through the Slurm profile on a real
# single-node Slurm started here for the purpose, then checks with
# check_slurm.py that every run was a Slurm job with the resources the
# workflow asked for (sacct and scontrol), and stops the daemons again.
#
#     workflow/tests/check_slurm.sh [KORVEX]
#
# Started in a private directory, on free local ports, as root: munged, a
# MariaDB server and slurmdbd (so that sacct answers, as Snakemake asks it
# first for a job's state), slurmctld and slurmd. Nothing of the machine's
# own configuration is read or changed, and the daemons are stopped on any
# exit.
#
# Exit status 0 when the check passed, 1 when it failed, and 77 when it
# cannot run here (missing programs, not root, or a daemon that does not
# start: the reason, with the daemon's own error, is on standard error);
# KORVEX_SLURM_REQUIRED=1 makes that a failure too. KEEP=1 keeps the
# directory.
set -euo pipefail
cd "$(dirname "$0")/../.."

korvex=${1:-${KORVEX:-build/korvex}}
case $korvex in
  */*)
    if [ ! -x "$korvex" ]; then
      echo "check_slurm: no program at $korvex (build it first, see README.md)" >&2
      exit 1
    fi
    korvex=$(cd "$(dirname "$korvex")" && pwd)/$(basename "$korvex") ;;
esac

skip() {
  echo "check_slurm: SKIPPED: $*" >&2
  if [ "${KORVEX_SLURM_REQUIRED:-0}" = 1 ]; then
    exit 1
  fi
  exit 77
}

missing=()
for c in munged mungekey mariadb-install-db mariadbd mariadb slurmdbd slurmctld slurmd \
  sbatch sacct sacctmgr scontrol scancel sinfo snakemake timeout; do
  command -v "$c" >/dev/null 2>&1 || missing+=("$c")
done
if [ ${#missing[@]} -gt 0 ]; then
  skip "missing ${missing[*]} (Debian packages slurm-wlm slurmdbd munge mariadb-server snakemake)"
fi
if [ "$(id -u)" != 0 ]; then
  skip "the Slurm daemons run as root here (SlurmUser=root), and this is $(id -un)"
fi
export USER=${USER:-$(id -un)}
# The interpreter Snakemake runs on has yaml, which the checker needs.
py=$(head -n 1 "$(command -v snakemake)" | sed -n 's/^#! *//p' | cut -d ' ' -f 1)
[ -x "${py:-}" ] || py=python3

top=$(mktemp -d /tmp/korvex-slurm.XXXXXX)
# munged wants its socket's directory open to all and writable by none but
# its owner.
chmod 755 "$top"
mkdir -m 700 "$top/munge" "$top/state" "$top/spool"
mkdir "$top/logs"
started=$SECONDS

pid_of() {
  [ -s "$top/$1.pid" ] && cat "$top/$1.pid"
}

# Ends the daemons started here, by their process ids, newest first: the
# jobs first (a job outlives slurmd), then each daemon with TERM, and KILL
# for one still there after 15 seconds.
stop_all() {
  set +e
  if [ -s "$top/slurmctld.pid" ]; then
    timeout 20 scancel --user "$USER" >/dev/null 2>&1
    sleep 1
  fi
  for d in slurmd slurmctld slurmdbd mariadb munged; do
    local pid
    pid=$(pid_of "$d")
    [ -n "$pid" ] || continue
    kill -TERM "$pid" 2>/dev/null || continue
    for _ in $(seq 1 150); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null
  done
  if [ "${KEEP:-0}" = 1 ]; then
    echo "check_slurm: keeping $top"
  else
    rm -rf "$top"
  fi
}
trap stop_all EXIT
trap 'exit 1' INT TERM

# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
  local limit=$1
  shift
  local deadline=$((SECONDS + limit))
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.5
  done
}

# The last lines of a daemon's log, for a reason.
tail_of() {
  [ -f "$1" ] && tail -n 5 "$1" | tr '\n' ' '
}

read -r port_db port_dbd port_ctld port_d < <("$py" -c '
import socket
socks = [socket.socket() for _ in range(4)]
for s in socks:
    s.bind(("127.0.0.1", 0))
print(*[s.getsockname()[1] for s in socks])')
host=$(hostname -s)
cpus=8
memory_mb=4096

# ---- munge
mungekey -c -k "$top/munge/munge.key" >/dev/null 2>&1 ||
  skip "mungekey -c failed"
munge_start=(munged "--socket=$top/munge.socket" "--key-file=$top/munge/munge.key"
  "--log-file=$top/munged.log" "--pid-file=$top/munged.pid" "--seed-file=$top/munge/seed")
if ! "${munge_start[@]}" >"$top/logs/munged.out" 2>&1; then
  skip "${munge_start[*]}: $(cat "$top/logs/munged.out")"
fi

# ---- MariaDB for slurmdbd, on a local port
if ! mariadb-install-db --no-defaults --datadir="$top/db" --user=root \
  --auth-root-authentication-method=socket --skip-test-db >"$top/logs/mariadb-install.log" 2>&1; then
  skip "mariadb-install-db: $(tail_of "$top/logs/mariadb-install.log")"
fi
mariadbd --no-defaults --datadir="$top/db" --socket="$top/mysql.sock" --port="$port_db" \
  --bind-address=127.0.0.1 --pid-file="$top/mariadb.pid" --user=root \
  --log-error="$top/mariadb.log" --innodb-buffer-pool-size=64M </dev/null >/dev/null 2>&1 &
if ! wait_for 60 mariadb --no-defaults -S "$top/mysql.sock" -u root -e "SELECT 1"; then
  skip "mariadbd did not start: $(tail_of "$top/mariadb.log")"
fi
mariadb --no-defaults -S "$top/mysql.sock" -u root -e \
  "CREATE USER 'slurm'@'127.0.0.1' IDENTIFIED BY 'korvex-ci';
   GRANT ALL ON slurm_acct_db.* TO 'slurm'@'127.0.0.1';"

# ---- Slurm: the database daemon, the controller and one node
cat >"$top/slurmdbd.conf" <<EOF
AuthType=auth/munge
AuthInfo=socket=$top/munge.socket
DbdHost=localhost
DbdPort=$port_dbd
SlurmUser=root
LogFile=$top/slurmdbd.log
PidFile=$top/slurmdbd.pid
StorageType=accounting_storage/mysql
StorageHost=127.0.0.1
StoragePort=$port_db
StorageUser=slurm
StoragePass=korvex-ci
StorageLoc=slurm_acct_db
EOF
chmod 600 "$top/slurmdbd.conf"
# CPUs and memory as configured whatever the machine has
# (SlurmdParameters=config_overrides), so that the recommended line's eight
# threads fit one node.
cat >"$top/slurm.conf" <<EOF
ClusterName=korvexci
SlurmctldHost=$host
SlurmctldPort=$port_ctld
SlurmdPort=$port_d
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$top/munge.socket
CredType=cred/munge
StateSaveLocation=$top/state
SlurmdSpoolDir=$top/spool
SlurmctldPidFile=$top/slurmctld.pid
SlurmdPidFile=$top/slurmd.pid
SlurmctldLogFile=$top/slurmctld.log
SlurmdLogFile=$top/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/linux
MpiDefault=none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core_Memory
SlurmdParameters=config_overrides
ReturnToService=2
AccountingStorageType=accounting_storage/slurmdbd
AccountingStorageHost=localhost
AccountingStoragePort=$port_dbd
AccountingStoragePass=$top/munge.socket
JobCompType=jobcomp/none
MinJobAge=3600
NodeName=$host CPUs=$cpus RealMemory=$memory_mb State=UNKNOWN
PartitionName=korvex Nodes=$host Default=YES MaxTime=120 State=UP
EOF
export SLURM_CONF=$top/slurm.conf

if ! slurmdbd >"$top/logs/slurmdbd.out" 2>&1 || ! wait_for 60 sacctmgr -n list cluster; then
  skip "slurmdbd did not start: $(cat "$top/logs/slurmdbd.out") $(tail_of "$top/slurmdbd.log")"
fi
timeout 60 sacctmgr -i add cluster korvexci >/dev/null
if ! slurmctld >"$top/logs/slurmctld.out" 2>&1 || ! wait_for 60 scontrol ping; then
  skip "slurmctld did not start: $(cat "$top/logs/slurmctld.out") $(tail_of "$top/slurmctld.log")"
fi
node_idle() {
  [ "$(sinfo -h -n "$host" -o %T)" = idle ]
}
if ! slurmd >"$top/logs/slurmd.out" 2>&1 || ! wait_for 60 node_idle; then
  skip "slurmd did not start: $(cat "$top/logs/slurmd.out") $(tail_of "$top/slurmd.log")" \
    "(node state: $(sinfo -h -n "$host" -o '%T %E' 2>&1))"
fi
echo "check_slurm: $(sinfo --version), node $host with $cpus CPUs and $memory_mb MB," \
  "daemons up in $((SECONDS - started)) s"

# ---- the example through the profile. Snakemake asks a shared cluster for
# job states every 30 seconds by default; this one is ours, so once a second.
workflow_start=$SECONDS
if ! timeout --kill-after=30 900 snakemake --profile workflow/profiles/slurm -s workflow/Snakefile \
  --directory "$top/work" --configfile workflow/tests/config.example.yaml \
  --config "korvex=$korvex" "results=$top/work/results" --max-status-checks-per-second 1 \
  >"$top/logs/snakemake.log" 2>&1; then
  echo "check_slurm: the workflow failed under Slurm:" >&2
  tail -n 60 "$top/logs/snakemake.log" >&2
  exit 1
fi
echo "check_slurm: the workflow ran under Slurm in $((SECONDS - workflow_start)) s"
"$py" workflow/tests/check_slurm.py "$top" workflow/tests/config.example.yaml
echo "check_slurm: done in $((SECONDS - started)) s"
