#!/usr/bin/env bash
# A real PostgreSQL server for the journal server's tests, in a scratch
# directory on a free local port.
#
#   pg_server.sh start STATE [FROM]
#                              new cluster, started; STATE/env tells the tests
#                              how to reach it (port, socket directory, users).
#                              With FROM (the state of a running one) a copy of
#                              its pristine cluster: no second initdb, which
#                              takes long on a busy machine
#                              With STATE/tls/server.crt and server.key there
#                              (a certificate of the test's own CA), it takes
#                              TLS connections with that certificate too
#   pg_server.sh pause STATE   stop it, keeping its data
#   pg_server.sh resume STATE  start it again on the same port
#   pg_server.sh stop STATE    stop it and remove the scratch directory
#
# The server refuses to run as root: as root the cluster belongs to the user
# postgres (the scratch directory too). It listens on 127.0.0.1 and on a socket
# in the scratch directory; password logins over TCP (scram-sha-256) for the
# user "bench", whose password stands in STATE/password only. "bench" owns the
# databases the tests make and may make roles: it is the journal's
# administrator there, and makes the benches' logins.
set -euo pipefail
cmd="${1:?start|pause|resume|stop}"
state="${2:?state directory}"
mkdir -p "$state"
state="$(cd "$state" && pwd)"

bindir="$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1 || true)"
if [ -z "$bindir" ] || [ ! -x "$bindir/initdb" ]; then
  echo "pg_server.sh: no PostgreSQL server installed (bash scripts/deps.sh installs it)" >&2
  exit 1
fi

as_owner() {
  if [ "$(id -u)" = 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

start_on() {  # port
  local tls=""
  if [ -f "$scratch/server.key" ]; then
    tls="-c ssl=on -c ssl_cert_file=$scratch/server.crt -c ssl_key_file=$scratch/server.key"
  fi
  as_owner "$bindir/pg_ctl" -D "$scratch/data" -l "$scratch/log" -w -t 30 \
    -o "-p $1 -k $scratch -c listen_addresses=127.0.0.1 -c fsync=off -c full_page_writes=off $tls" start >/dev/null
}

case "$cmd" in
start)
  from="${3:-}"
  scratch="$(mktemp -d /tmp/tvn-pg-XXXXXX)"
  chmod 755 "$scratch"
  [ "$(id -u)" = 0 ] && chown postgres: "$scratch"
  if [ -n "$from" ]; then
    # shellcheck disable=SC1091
    . "$from/env"
    cp -a "$SCRATCH/template" "$scratch/data"
    password="$(cat "$from/password")"
  else
    password="$(head -c 18 /dev/urandom | base64 | tr -d '/+=')"
    printf '%s\n' "$password" >"$scratch/pwfile"
    [ "$(id -u)" = 0 ] && chown postgres: "$scratch/pwfile"
    as_owner "$bindir/initdb" -D "$scratch/data" -U postgres --auth-local=trust --auth-host=scram-sha-256 \
      -E UTF8 --locale=C.UTF-8 --no-sync >"$scratch/initdb.log" 2>&1 || {
      cat "$scratch/initdb.log" >&2
      exit 1
    }
    rm -f "$scratch/pwfile"
  fi
  if [ -f "$state/tls/server.key" ]; then
    # The server reads its key only when it alone may.
    cp "$state/tls/server.crt" "$state/tls/server.key" "$scratch/"
    chmod 600 "$scratch/server.key"
    [ "$(id -u)" = 0 ] && chown postgres: "$scratch/server.crt" "$scratch/server.key"
  fi
  port=""
  for _ in $(seq 20); do
    try=$((20000 + RANDOM % 40000))
    if start_on "$try" 2>/dev/null; then port="$try"; break; fi
  done
  if [ -z "$port" ]; then
    echo "pg_server.sh: the server would not start on any port tried; its log:" >&2
    tail -20 "$scratch/log" >&2 || true
    exit 1
  fi
  if [ -z "$from" ]; then
    as_owner "$bindir/psql" -h "$scratch" -p "$port" -U postgres -d postgres -q -v ON_ERROR_STOP=1 \
      -c "CREATE ROLE bench LOGIN CREATEDB CREATEROLE PASSWORD '$password'" -c "CREATE DATABASE journal OWNER bench" >/dev/null
    # The pristine cluster the tests that stop a server copy for their own.
    as_owner "$bindir/pg_ctl" -D "$scratch/data" -m fast -w stop >/dev/null
    as_owner cp -a "$scratch/data" "$scratch/template"
    start_on "$port"
  fi
  umask 077
  printf '%s\n' "$password" >"$state/password"
  cat >"$state/env" <<EOF
PORT=$port
SCRATCH=$scratch
SOCKET=$scratch
EOF
  echo "PostgreSQL on 127.0.0.1:$port ($scratch)"
  ;;
pause | resume | stop)
  if [ ! -f "$state/env" ]; then
    # A server already stopped is stopped: a repeated run of the clean-up passes.
    [ "$cmd" = stop ] && { echo "pg_server.sh: no server in $state, nothing to stop"; exit 0; }
    echo "pg_server.sh: no server in $state" >&2
    exit 1
  fi
  # shellcheck disable=SC1091
  . "$state/env"
  scratch="$SCRATCH"
  if [ "$cmd" = resume ]; then
    start_on "$PORT"
  else
    as_owner "$bindir/pg_ctl" -D "$scratch/data" -m fast -w stop >/dev/null 2>&1 || true
  fi
  if [ "$cmd" = stop ]; then
    rm -rf "$scratch"
    rm -f "$state/env" "$state/password"
  fi
  ;;
*)
  echo "pg_server.sh: unknown command $cmd" >&2
  exit 2
  ;;
esac
