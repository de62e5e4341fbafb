#!/usr/bin/env bash
# Writes Quendrix/database/driver/detail/mysql_charset_tables.inc anew: builds the program
# mysql_charset_tables (tests/support/), starts a MariaDB server of its own
# (tests/support/mariadb_server.sh), asks it how it reads and writes each session
# character set, and stops it. Run it when the MariaDB or ICU of the build changes, then
# build and run test_mysql_charset.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset asan >/dev/null
cmake --build build/asan --target mysql_charset_tables
state=$(mktemp -d)
trap 'bash tests/support/mariadb_server.sh stop "$state"; rm -rf -- "$state"' EXIT
bash tests/support/mariadb_server.sh start "$state"
QUENDRIX_TEST_MARIADB=$state/server.env build/asan/tests/mysql_charset_tables \
    Quendrix/database/driver/detail/mysql_charset_tables.inc
