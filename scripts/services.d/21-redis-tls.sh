# A standalone Redis that speaks only TLS, in $SERVICES_DIR/redis-tls, with a
# certificate for 127.0.0.1 and "localhost" made here by a CA of its own, and the
# same ACL user as the plain server. Exports KV_TEST_REDIS_TLS_ADDR (host:port),
# KV_TEST_REDIS_TLS_CA (the CA certificate's path) and KV_TEST_REDIS_TLS_OTHER_CA
# (a CA that did not sign the server's certificate).

start_21-redis-tls() {
  local dir="${SERVICES_DIR}/redis-tls" port
  mkdir -p "${dir}"
  chmod 700 "${dir}"
  make_test_tls "${dir}/tls" "kolvarine redis test CA" crt DNS:localhost,IP:127.0.0.1 ||
    { redis_optional_failure redis-tls redis-tls; return; }
  port=$(redis_start 56479 "${dir}/redis.pid" "${SERVICES_DIR}/redis-tls.pid" \
    redis_standalone_server "${dir}" tls -- --tls --cacert "${dir}/tls/ca.crt") ||
    { redis_optional_failure redis-tls redis-tls/redis.log; return; }
  export_env KV_TEST_REDIS_TLS_ADDR "127.0.0.1:${port}"
  export_env KV_TEST_REDIS_TLS_CA "${dir}/tls/ca.crt"
  export_env KV_TEST_REDIS_TLS_OTHER_CA "${dir}/tls/other-ca.crt"
}

stop_21-redis-tls() {
  stop_pidfile "${SERVICES_DIR}/redis-tls.pid"
}
