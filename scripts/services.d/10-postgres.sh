# PostgreSQL 15 as a non-root user, on a loopback port, in $SERVICES_DIR/pg.
# Exports KV_TEST_PG_HOST, KV_TEST_PG_PORT, KV_TEST_PG_USER, KV_TEST_PG_PASSWORD and
# KV_TEST_PG_URL (a superuser connection to the "postgres" database; tests create
# a database of their own from it).
#
# The server also speaks TLS, with a certificate for the name "localhost" made here
# by a CA of its own. Exported: KV_TEST_PG_TLS_CA (the CA certificate's path),
# KV_TEST_PG_TLS_CA_BASE64 (the same PEM text in standard base64, as DB_ROOT_CERT
# takes it) and KV_TEST_PG_TLS_OTHER_CA (a CA that did not sign the server's
# certificate, for tests of refused servers).
# KV_PG_PORT_FROM: the first port to try (default 55432).

PG_BIN=/usr/lib/postgresql/15/bin
PG_USER_NAME=kolvarine-pg

# Runs a command as the database's owner: ourselves, or a system user when root.
as_pg_owner() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u "${PG_USER_NAME}" -- "$@"
  else
    "$@"
  fi
}

start_10-postgres() {
  local dir="${SERVICES_DIR}/pg" port password try
  if [ "$(id -u)" -eq 0 ] && ! id "${PG_USER_NAME}" >/dev/null 2>&1; then
    useradd --system --no-create-home --shell /usr/sbin/nologin "${PG_USER_NAME}"
  fi
  if [ "$(id -u)" -eq 0 ] && [ ! -e "${dir}" ] &&
    ! runuser -u "${PG_USER_NAME}" -- test -x "${SERVICES_DIR}"; then
    # The database user cannot reach a folder under a private home (/root): keep the
    # data where it can, and leave a link in its place.
    local real
    real=$(mktemp -d /var/tmp/kolvarine-pg.XXXXXX)
    chmod 755 "${real}"
    ln -s "${real}" "${dir}"
  fi
  mkdir -p "${dir}"
  if [ "$(id -u)" -eq 0 ]; then chown "${PG_USER_NAME}" "${dir}" "$(readlink -f "${dir}")"; fi
  chmod 700 "${dir}"
  password=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
  if [ ! -f "${dir}/data/PG_VERSION" ]; then
    echo "${password}" >"${dir}/pwfile"
    if [ "$(id -u)" -eq 0 ]; then chown "${PG_USER_NAME}" "${dir}/pwfile"; fi
    # Text sorts byte by byte (the "C" collation): tests expect that order of keys.
    as_pg_owner "${PG_BIN}/initdb" -D "${dir}/data" -U postgres --pwfile="${dir}/pwfile" \
      --auth=scram-sha-256 -E UTF8 --locale=C.UTF-8 --lc-collate=C >"${dir}/initdb.log" 2>&1 || {
      cat "${dir}/initdb.log" >&2
      return 1
    }
  fi
  password=$(cat "${dir}/pwfile")
  make_test_tls "${dir}/tls" "kolvarine test CA" pem DNS:localhost || return 1
  if [ "$(id -u)" -eq 0 ]; then
    chown "${PG_USER_NAME}" "${dir}/tls/server.key" "${dir}/tls/server.crt"
  fi
  port=${KV_PG_PORT_FROM:-55432}
  # Another set of test servers may take the free port before ours binds it: then
  # try the next one.
  for try in 1 2 3 4 5; do
    port=$(free_port "${port}")
    rm -f "${dir}/server.log"
    as_pg_owner "${PG_BIN}/pg_ctl" -D "${dir}/data" -l "${dir}/server.log" -w -t 60 start \
      -o "-c listen_addresses=127.0.0.1 -c port=${port} -c unix_socket_directories=${dir} -c fsync=off -c max_connections=300 -c ssl=on -c ssl_cert_file=${dir}/tls/server.crt -c ssl_key_file=${dir}/tls/server.key ${KV_PG_EXTRA_OPTS:-}" \
      >/dev/null 2>&1 && break
    if [ "${try}" -lt 5 ] && grep -q "Address already in use" "${dir}/server.log"; then
      port=$((port + 1))
      continue
    fi
    cat "${dir}/server.log" >&2
    return 1
  done
  head -n1 "${dir}/data/postmaster.pid" >"${SERVICES_DIR}/postgres.pid"
  export_env KV_TEST_PG_HOST 127.0.0.1
  export_env KV_TEST_PG_PORT "${port}"
  export_env KV_TEST_PG_USER postgres
  export_env KV_TEST_PG_PASSWORD "${password}"
  export_env KV_TEST_PG_URL "postgresql://postgres:${password}@127.0.0.1:${port}/postgres"
  export_env KV_TEST_PG_TLS_CA "${dir}/tls/ca.pem"
  export_env KV_TEST_PG_TLS_CA_BASE64 "$(base64 -w0 <"${dir}/tls/ca.pem")"
  export_env KV_TEST_PG_TLS_OTHER_CA "${dir}/tls/other-ca.pem"
}

stop_10-postgres() {
  stop_pidfile "${SERVICES_DIR}/postgres.pid"
}
