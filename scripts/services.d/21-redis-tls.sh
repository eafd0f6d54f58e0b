# A standalone Redis that speaks only TLS, in $SERVICES_DIR/redis-tls, with a
# certificate for 127.0.0.1 and "localhost" made here by a CA of its own, and the
# same ACL user as the plain server. Exports KV_TEST_REDIS_TLS_ADDR (host:port),
# KV_TEST_REDIS_TLS_CA (the CA certificate's path) and KV_TEST_REDIS_TLS_OTHER_CA
# (a CA that did not sign the server's certificate).

start_21-redis-tls() {
  local dir="${SERVICES_DIR}/redis-tls" port try
  mkdir -p "${dir}"
  chmod 700 "${dir}"
  make_test_tls "${dir}/tls" "kolvarine redis test CA" crt DNS:localhost,IP:127.0.0.1 ||
    { redis_optional_failure redis-tls redis-tls; return; }
  port=56479
  for try in $(seq 1 "${REDIS_START_TRIES}"); do
    port=$(free_port "${port}")
    rm -f "${dir}/redis.pid"
    cat >"${dir}/redis.conf" <<CONF
bind 127.0.0.1
port 0
tls-port ${port}
tls-cert-file ${dir}/tls/server.crt
tls-key-file ${dir}/tls/server.key
tls-ca-cert-file ${dir}/tls/ca.crt
tls-auth-clients no
dir ${dir}
save ""
appendonly no
daemonize yes
pidfile ${dir}/redis.pid
logfile ${dir}/redis.log
$(redis_acl_line)
CONF
    chmod 600 "${dir}/redis.conf"
    redis-server "${dir}/redis.conf" >/dev/null 2>&1
    redis_up "${port}" "${dir}/redis.pid" --tls --cacert "${dir}/tls/ca.crt" && break
    if [ -s "${dir}/redis.pid" ] || [ "${try}" = "${REDIS_START_TRIES}" ]; then
      [ -s "${dir}/redis.pid" ] && cp "${dir}/redis.pid" "${SERVICES_DIR}/redis-tls.pid"
      redis_optional_failure redis-tls redis-tls/redis.log
      return
    fi
    port=$((port + 1))
  done
  cp "${dir}/redis.pid" "${SERVICES_DIR}/redis-tls.pid"
  export_env KV_TEST_REDIS_TLS_ADDR "127.0.0.1:${port}"
  export_env KV_TEST_REDIS_TLS_CA "${dir}/tls/ca.crt"
  export_env KV_TEST_REDIS_TLS_OTHER_CA "${dir}/tls/other-ca.crt"
}

stop_21-redis-tls() {
  stop_pidfile "${SERVICES_DIR}/redis-tls.pid"
}
