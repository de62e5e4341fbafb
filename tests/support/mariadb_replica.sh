#!/usr/bin/env bash
# Starts and stops a MariaDB primary and a replica of it for the tests of read/write
# splitting: two servers of their own (mariadb_server.sh), the primary writing a binary
# log, the replica following it by GTID over loopback.
#
#   mariadb_replica.sh start <state-dir>   starts both servers, sets up replication and
#                                          waits until the replica applies the primary's
#                                          changes
#   mariadb_replica.sh stop <state-dir>    stops both and removes their directories
#
# <state-dir>/primary/server.env and <state-dir>/replica/server.env describe the servers
# (see mariadb_server.sh); each has its own test account and password. The replica's
# global SQL mode is the default one with NO_BACKSLASH_ESCAPES, so its sessions read
# quotes otherwise than the primary's unless a client sets its own mode. When replication
# cannot be set up, the script says why, stops both servers and fails.
set -euo pipefail

die() {
    echo "mariadb_replica: $*" >&2
    exit 1
}

(($# == 2)) || die "usage: $0 start|stop <state-dir>"
action=$1
state=$2
here=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd)
server=$here/mariadb_server.sh

stop_both() {
    bash "$server" stop "$state/replica" >/dev/null || true
    bash "$server" stop "$state/primary" >/dev/null || true
}

# Runs SQL from standard input as root through the socket of the server in <dir>, with
# the further mariadb options given (plain values, no column names, by default).
sql_on() {
    local dir=$1 QUENDRIX_MARIADB_SOCKET=""
    shift
    (($#)) || set -- --batch --skip-column-names
    # shellcheck disable=SC1091
    source "$dir/server.env"
    mariadb --no-defaults --protocol=socket --socket="$QUENDRIX_MARIADB_SOCKET" -uroot "$@"
}

start_both() {
    command -v mariadb >/dev/null 2>&1 || die "the mariadb client is not installed (Debian package mariadb-client)"
    mkdir -p -- "$state"
    stop_both

    # Both servers start at once; each start says why when it fails.
    bash "$server" start "$state/primary" --server-id=1 --log-bin=primary-bin --binlog-format=ROW \
        >"$state/primary.log" 2>&1 &
    local primary_pid=$!
    bash "$server" start "$state/replica" --server-id=2 --relay-log=replica-relay \
        --sql-mode=STRICT_TRANS_TABLES,ERROR_FOR_DIVISION_BY_ZERO,NO_AUTO_CREATE_USER,NO_ENGINE_SUBSTITUTION,NO_BACKSLASH_ESCAPES \
        >"$state/replica.log" 2>&1 &
    local replica_pid=$!
    local failed=0
    wait "$primary_pid" || failed=1
    wait "$replica_pid" || failed=1
    if ((failed)); then
        cat "$state/primary.log" "$state/replica.log" >&2
        stop_both
        die "cannot start the primary and the replica"
    fi
    trap 'stop_both' EXIT

    local port password position
    port=$(sed -n 's/^QUENDRIX_MARIADB_PORT=//p' "$state/primary/server.env")
    password=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
    position=$(sql_on "$state/primary" <<SQL
CREATE USER 'replication'@'127.0.0.1' IDENTIFIED BY '$password';
GRANT REPLICATION SLAVE ON *.* TO 'replication'@'127.0.0.1';
SELECT @@GLOBAL.gtid_binlog_pos;
SQL
    ) || die "cannot create the replication account on the primary"

    # The replica starts from the primary's present position: both hold the same
    # accounts and no data yet.
    sql_on "$state/replica" <<SQL || die "cannot set up replication on the replica"
SET GLOBAL gtid_slave_pos = '$position';
CHANGE MASTER TO MASTER_HOST = '127.0.0.1', MASTER_PORT = $port, MASTER_USER = 'replication',
  MASTER_PASSWORD = '$password', MASTER_USE_GTID = slave_pos, MASTER_CONNECT_RETRY = 1;
START SLAVE;
SQL

    local i status io="" applier=""
    for ((i = 0; i < 300; i++)); do
        status=$(echo "SHOW SLAVE STATUS\G" | sql_on "$state/replica" --batch)
        io=$(sed -n 's/^ *Slave_IO_Running: //p' <<<"$status")
        applier=$(sed -n 's/^ *Slave_SQL_Running: //p' <<<"$status")
        [[ $io == Yes && $applier == Yes ]] && break
        sleep 0.1
    done
    if [[ $io != Yes || $applier != Yes ]]; then
        echo "$status" >&2
        die "replication did not start within 30 s (receiver: ${io:-none}, applier: ${applier:-none})"
    fi

    # A change on the primary must arrive on the replica.
    position=$(sql_on "$state/primary" <<SQL
CREATE DATABASE quendrix_replication_check;
DROP DATABASE quendrix_replication_check;
SELECT @@GLOBAL.gtid_binlog_pos;
SQL
    ) || die "cannot write on the primary"
    local waited
    waited=$(echo "SELECT MASTER_GTID_WAIT('$position', 30);" | sql_on "$state/replica") ||
        die "cannot wait for the replica"
    [[ $waited == 0 ]] || die "the replica did not apply the primary's change within 30 s"

    trap - EXIT
    echo "mariadb_replica: primary on port $port, replica on port" \
        "$(sed -n 's/^QUENDRIX_MARIADB_PORT=//p' "$state/replica/server.env"), replicating from $position"
}

case $action in
start) start_both ;;
stop)
    stop_both
    echo "mariadb_replica: stopped"
    ;;
*) die "usage: $0 start|stop <state-dir>" ;;
esac
