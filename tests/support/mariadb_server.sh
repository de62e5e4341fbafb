#!/usr/bin/env bash
# Starts and stops the MariaDB server that the MySQL tests run against: a server of its
# own, never the machine's installed one, with its data directory and socket in a
# temporary directory, listening on a free loopback port.
#
#   mariadb_server.sh start <state-dir> [mariadbd options...]
#                                         initialises and starts the server, then writes
#                                         <state-dir>/server.env (see below); the options
#                                         come after (and so override) the usual ones
#   mariadb_server.sh restart <state-dir> stops it and starts it again on the same data
#                                         directory, port and socket, with the same options
#                                         (a new run of the same server: its session ids
#                                         start again from the bottom)
#   mariadb_server.sh stop <state-dir>    stops it and removes its temporary directory
#
# server.env holds shell assignments the tests read (tests/support/mariadb.h):
# QUENDRIX_MARIADB_HOST, _PORT, _SOCKET, _USER, _PASSWORD, plus _PID and _ROOT for stop.
# The account they name holds every privilege, and may grant them (tests make accounts of
# their own).
# A start first stops a server left behind by an interrupted run. When the server cannot
# start, the script says why and exits with a failure.
set -euo pipefail

die() {
    echo "mariadb_server: $*" >&2
    exit 1
}

usage() { die "usage: $0 start|restart|stop <state-dir> [mariadbd options...]"; }

(($# >= 2)) || usage
action=$1
state=$2
extra=("${@:3}")
envfile=$state/server.env

find_program() {
    local name
    for name in "$@"; do
        if command -v "$name" >/dev/null 2>&1; then
            command -v "$name"
            return 0
        fi
        for dir in /usr/sbin /usr/bin /usr/local/sbin /usr/local/bin; do
            if [[ -x $dir/$name ]]; then
                echo "$dir/$name"
                return 0
            fi
        done
    done
    return 1
}

# Stops the server process `pid` that runs on the data directory under `root`, if it does.
stop_process() {
    local pid=$1 root=$2
    if [[ -n $pid ]] && kill -0 "$pid" 2>/dev/null &&
        tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -qF -- "--datadir=$root/data"; then
        kill -TERM "$pid" 2>/dev/null || true
        local i
        for ((i = 0; i < 600; i++)); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        if kill -0 "$pid" 2>/dev/null; then
            echo "mariadb_server: the server did not stop within 60 s; killing it" >&2
            kill -KILL "$pid" 2>/dev/null || true
            sleep 0.5
        fi
    fi
}

# Stops the server recorded in $envfile, if any, and removes its directory.
stop_server() {
    [[ -f $envfile ]] || return 0
    local QUENDRIX_MARIADB_PID="" QUENDRIX_MARIADB_ROOT=""
    # shellcheck disable=SC1090
    source "$envfile"
    local root=$QUENDRIX_MARIADB_ROOT
    stop_process "$QUENDRIX_MARIADB_PID" "$root"
    case $root in
    /tmp/quendrix-mariadb.*) rm -rf -- "$root" ;;
    esac
    rm -f -- "$envfile"
}

# Prints a loopback port that nothing listens on right now.
free_port() {
    local i port
    for ((i = 0; i < 100; i++)); do
        port=$((20000 + RANDOM % 40000))
        if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
            echo "$port"
            return 0
        fi
    done
    return 1
}

# The programs a start needs, in mariadbd, install_db, client and admin.
find_programs() {
    mariadbd=$(find_program mariadbd mysqld) ||
        die "cannot start the test server: mariadbd is not installed (Debian package mariadb-server; scripts/setup.sh installs it)"
    install_db=$(find_program mariadb-install-db mysql_install_db) ||
        die "cannot start the test server: mariadb-install-db is not installed (Debian package mariadb-server)"
    client=$(find_program mariadb mysql) ||
        die "cannot start the test server: the mariadb client is not installed (Debian package mariadb-client)"
    admin=$(find_program mariadb-admin mysqladmin) ||
        die "cannot start the test server: mariadb-admin is not installed (Debian package mariadb-client)"
}

# Starts mariadbd on the data directory under `root`, on `port`, with the options saved in
# $root/options, and waits until it answers: sets `pid` and returns 0 once it does, returns
# 1 when it ended (error.log says why), and fails the script when it does not answer
# within 60 s.
launch() {
    local root=$1 port=$2 userarg=() saved=() i
    if [[ $(id -u) == 0 ]]; then userarg=(--user=root); fi
    mapfile -d '' -t saved <"$root/options"
    : >"$root/error.log"
    setsid "$mariadbd" --no-defaults "${userarg[@]}" \
        --datadir="$root/data" --tmpdir="$root/tmp" --socket="$root/mysqld.sock" --pid-file="$root/mysqld.pid" \
        --port="$port" --bind-address=127.0.0.1 --skip-name-resolve \
        --log-error="$root/error.log" --general-log=1 --log-output=TABLE \
        --character-set-server=utf8mb4 --collation-server=utf8mb4_general_ci \
        --innodb-buffer-pool-size=64M \
        --max-connections=500 --skip-log-bin "${saved[@]}" \
        </dev/null >"$root/mariadbd.out" 2>&1 &
    pid=$!
    for ((i = 0; i < 600; i++)); do
        if ! kill -0 "$pid" 2>/dev/null; then
            wait "$pid" 2>/dev/null || true
            return 1
        fi
        if "$admin" --no-defaults --protocol=socket --socket="$root/mysqld.sock" -uroot \
            --connect-timeout=2 ping >/dev/null 2>&1; then
            return 0
        fi
        sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
    echo "mariadb_server: the server did not answer within 60 s:" >&2
    tail -n 40 "$root/error.log" >&2
    exit 1
}

start_server() {
    local mariadbd install_db client admin
    find_programs

    mkdir -p -- "$state"
    stop_server

    local root
    root=$(mktemp -d /tmp/quendrix-mariadb.XXXXXX) || die "cannot create a temporary directory"
    # Removed again unless the server comes up.
    trap 'rm -rf -- "$root"' EXIT

    local userarg=()
    if [[ $(id -u) == 0 ]]; then userarg=(--user=root); fi

    # A temporary directory of its own: servers set up side by side never share files.
    mkdir -p -- "$root/tmp"
    if ! "$install_db" --no-defaults --datadir="$root/data" --tmpdir="$root/tmp" --auth-root-authentication-method=normal \
        --skip-test-db --skip-name-resolve "${userarg[@]}" >"$root/install.log" 2>&1; then
        echo "mariadb_server: cannot initialise a data directory with $install_db:" >&2
        tail -n 40 "$root/install.log" >&2
        exit 1
    fi
    # Kept for a restart.
    if ((${#extra[@]})); then printf '%s\0' "${extra[@]}" >"$root/options"; else : >"$root/options"; fi

    local socket=$root/mysqld.sock port="" pid="" attempt up=0
    for ((attempt = 1; attempt <= 5; attempt++)); do
        port=$(free_port) || die "cannot find a free loopback port"
        if launch "$root" "$port"; then
            up=1
            break
        fi
        # Another program may have taken the port between the check and the start.
        if grep -q "Address already in use\|Can't start server: Bind" "$root/error.log"; then
            continue
        fi
        echo "mariadb_server: the server failed to start:" >&2
        tail -n 40 "$root/error.log" >&2
        exit 1
    done
    ((up)) || die "no free port could be bound after 5 attempts"

    local user=quendrix password
    password=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
    if ! "$client" --no-defaults --protocol=socket --socket="$socket" -uroot >"$root/setup.log" 2>&1 <<SQL; then
CREATE USER '$user'@'localhost' IDENTIFIED BY '$password';
CREATE USER '$user'@'127.0.0.1' IDENTIFIED BY '$password';
GRANT ALL PRIVILEGES ON *.* TO '$user'@'localhost' WITH GRANT OPTION;
GRANT ALL PRIVILEGES ON *.* TO '$user'@'127.0.0.1' WITH GRANT OPTION;
SQL
        kill -KILL "$pid" 2>/dev/null || true
        echo "mariadb_server: cannot create the test account:" >&2
        cat "$root/setup.log" >&2
        exit 1
    fi

    local tmp=$envfile.tmp
    cat >"$tmp" <<ENV
QUENDRIX_MARIADB_HOST=127.0.0.1
QUENDRIX_MARIADB_PORT=$port
QUENDRIX_MARIADB_SOCKET=$socket
QUENDRIX_MARIADB_USER=$user
QUENDRIX_MARIADB_PASSWORD=$password
QUENDRIX_MARIADB_PID=$pid
QUENDRIX_MARIADB_ROOT=$root
ENV
    mv -f -- "$tmp" "$envfile"
    trap - EXIT
    echo "mariadb_server: MariaDB $("$mariadbd" --version | awk '{print $3}') ready on 127.0.0.1:$port and $socket"
}

# Stops the server recorded in $envfile and starts it again as it was; server.env then
# names the new process.
restart_server() {
    [[ -f $envfile ]] || die "cannot restart: no server recorded in $envfile"
    local mariadbd install_db client admin
    find_programs
    local QUENDRIX_MARIADB_PID="" QUENDRIX_MARIADB_ROOT="" QUENDRIX_MARIADB_PORT=""
    # shellcheck disable=SC1090
    source "$envfile"
    local root=$QUENDRIX_MARIADB_ROOT port=$QUENDRIX_MARIADB_PORT pid=""
    [[ -d $root/data ]] || die "cannot restart: no data directory under '$root'"
    stop_process "$QUENDRIX_MARIADB_PID" "$root"
    if ! launch "$root" "$port"; then
        echo "mariadb_server: the server failed to start again:" >&2
        tail -n 40 "$root/error.log" >&2
        exit 1
    fi
    sed -i "s/^QUENDRIX_MARIADB_PID=.*/QUENDRIX_MARIADB_PID=$pid/" "$envfile"
    echo "mariadb_server: restarted on 127.0.0.1:$port"
}

case $action in
start) start_server ;;
restart) restart_server ;;
stop)
    stop_server
    echo "mariadb_server: stopped"
    ;;
*) usage ;;
esac
