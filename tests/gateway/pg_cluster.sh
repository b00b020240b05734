#!/bin/sh
# Starts or stops the throw-away PostgreSQL cluster of the gateway tests.
#
#   pg_cluster.sh start STATE_FILE BINDIR
#   pg_cluster.sh stop STATE_FILE BINDIR
#
# start makes a cluster in a new folder under /tmp (trust authentication,
# no TCP: the server listens only on a Unix socket in that folder) and
# writes the libpq options that reach it into STATE_FILE, and the folder
# into STATE_FILE.dir. stop stops it and removes both. BINDIR holds initdb
# and pg_ctl. The server refuses to run as root, so when the tests run as
# root it runs as the user postgres (or nobody when there is none).
set -eu
action=$1
state=$2
bindir=$3

as_server_user() {
  if [ "$(id -u)" -eq 0 ]; then
    if id postgres >/dev/null 2>&1; then user=postgres; else user=nobody; fi
    setpriv --reuid="$user" --regid="$(id -g "$user")" --init-groups -- "$@"
  else
    "$@"
  fi
}

stop_cluster() {
  [ -f "$state.dir" ] || return 0
  dir=$(cat "$state.dir")
  if [ -d "$dir/data" ]; then
    as_server_user "$bindir/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
  fi
  rm -rf "$dir"
  rm -f "$state" "$state.dir"
}

case "$action" in
  start)
    stop_cluster  # one left over by an interrupted run
    dir=$(mktemp -d /tmp/dozod-pg.XXXXXX)
    echo "$dir" > "$state.dir"
    if [ "$(id -u)" -eq 0 ]; then
      if id postgres >/dev/null 2>&1; then user=postgres; else user=nobody; fi
      chown "$user" "$dir"
    fi
    if ! as_server_user "$bindir/initdb" -D "$dir/data" -U gateway_test --auth=trust \
        --encoding=UTF8 --locale=C --no-sync >"$dir/initdb.log" 2>&1; then
      cat "$dir/initdb.log" >&2
      exit 1
    fi
    if ! as_server_user "$bindir/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
        -o "-c listen_addresses='' -k $dir -c fsync=off -c max_connections=300" \
        start >/dev/null; then
      cat "$dir/server.log" >&2
      exit 1
    fi
    echo "host=$dir port=5432 user=gateway_test" > "$state"
    ;;
  stop)
    stop_cluster
    ;;
  *)
    echo "usage: pg_cluster.sh start|stop STATE_FILE BINDIR" >&2
    exit 2
    ;;
esac
