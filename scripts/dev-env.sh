# shellcheck shell=bash
# Sourced by scripts/run.sh once the local databases are up (KV_TEST_* set, KV_DATA_DIR
# the data folder): the server's settings for a local run. The auth secret and the
# encryption key are made on the first run and kept in the data folder (mode 600), so
# that the root key stored in the database stays readable on later runs; nothing
# secret is built in.

kv_local_secret() {
  local file="${KV_DATA_DIR}/$1" bytes=$2
  if [ ! -s "${file}" ]; then
    (umask 077 && openssl rand -hex "${bytes}" >"${file}")
  fi
  cat "${file}"
}

export NODE_ENV="${NODE_ENV:-development}"
export LOG_LEVEL="${LOG_LEVEL:-info}"
export HOST="${HOST:-127.0.0.1}"
export PORT="${PORT:-4040}"
export KV_LOCAL_DB_NAME="${KV_LOCAL_DB_NAME:-kolvarine}"
export DB_CONNECTION_URI="postgresql://${KV_TEST_PG_USER}:${KV_TEST_PG_PASSWORD}@${KV_TEST_PG_HOST}:${KV_TEST_PG_PORT}/${KV_LOCAL_DB_NAME}"
export REDIS_URL="redis://${KV_TEST_REDIS_ADDR}"
AUTH_SECRET="$(kv_local_secret auth-secret 32)"
export AUTH_SECRET
# 32 characters: outside FIPS mode the text itself is the 256-bit key.
ENCRYPTION_KEY="$(kv_local_secret encryption-key 16)"
export ENCRYPTION_KEY
