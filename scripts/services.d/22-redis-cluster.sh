# A Redis cluster of three masters (no replicas) on loopback ports, in
# $SERVICES_DIR/redis-cluster. Exports KV_TEST_REDIS_CLUSTER_ADDRS (the three
# host:port addresses, comma-separated).

REDIS_CLUSTER_NODES=3

redis_cluster_ok() {
  redis-cli -h 127.0.0.1 -p "$1" cluster info | grep -q '^cluster_state:ok'
}

# Starts cluster node $2 on port $1, unless its bus port is taken.
redis_cluster_node() {
  local port=$1 dir="${SERVICES_DIR}/redis-cluster/$2"
  [ "$(free_port $((port + 10000)))" = $((port + 10000)) ] || return 1
  rm -f "${dir}/nodes.conf"
  redis-server --bind 127.0.0.1 --port "${port}" --dir "${dir}" --save "" \
    --appendonly no --cluster-enabled yes --cluster-config-file nodes.conf \
    --cluster-node-timeout 5000 --daemonize yes --pidfile "${dir}/redis.pid" \
    --logfile "${dir}/redis.log" 2>/dev/null
}

start_22-redis-cluster() {
  # The cluster bus listens 10000 ports above each node, which must stay below 65536.
  local dir="${SERVICES_DIR}/redis-cluster" port=36579 i addrs=() ports=()
  mkdir -p "${dir}"
  for i in $(seq 1 "${REDIS_CLUSTER_NODES}"); do
    mkdir -p "${dir}/${i}"
    port=$(redis_start "${port}" "${dir}/${i}/redis.pid" "${SERVICES_DIR}/redis-cluster-${i}.pid" \
      redis_cluster_node "${i}") ||
      { redis_optional_failure redis-cluster "redis-cluster/${i}/redis.log"; return; }
    addrs+=("127.0.0.1:${port}")
    ports+=("${port}")
    port=$((port + 1))
  done
  if ! redis-cli --cluster create "${addrs[@]}" --cluster-yes >"${dir}/create.log" 2>&1 ||
    ! wait_for 30 redis_cluster_ok "${ports[0]}"; then
    redis_optional_failure redis-cluster redis-cluster/create.log
    return
  fi
  # Every node must agree before the tests start.
  for port in "${ports[@]}"; do
    wait_for 30 redis_cluster_ok "${port}" || {
      redis_optional_failure redis-cluster redis-cluster/create.log
      return
    }
  done
  export_env KV_TEST_REDIS_CLUSTER_ADDRS "$(IFS=,; echo "${addrs[*]}")"
}

stop_22-redis-cluster() {
  local i
  for i in $(seq 1 "${REDIS_CLUSTER_NODES}"); do
    stop_pidfile "${SERVICES_DIR}/redis-cluster-${i}.pid"
  done
}
