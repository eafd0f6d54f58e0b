#!/usr/bin/env bash
# Makes the local run's database (KV_LOCAL_DB_NAME, default "kolvarine") when it is
# missing, loads the platform schema (testdata/schema/*.sql, in file-name order) and
# the demo data (testdata/seed/*.sql). With KV_SEED_BIN (the kolvarine-seed program)
# it then writes the demo secrets (testdata/seed/*.json) encrypted through the
# server's own key management, so it needs the server's settings (scripts/dev-env.sh).
# Every file may be loaded again; nothing that exists is changed. Needs the
# KV_TEST_PG_* variables of scripts/services.sh.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
db="${KV_LOCAL_DB_NAME:-kolvarine}"
case "${db}" in
  *[!a-z0-9_]* | "")
    echo "seed-demo: KV_LOCAL_DB_NAME must be lower-case letters, digits and _" >&2
    exit 2
    ;;
esac

export PGPASSWORD="${KV_TEST_PG_PASSWORD}"
# "relation already exists, skipping" on a second load is expected, not news.
export PGOPTIONS="-c client_min_messages=warning"
psql_to() {
  psql -X -q -v ON_ERROR_STOP=1 -h "${KV_TEST_PG_HOST}" -p "${KV_TEST_PG_PORT}" \
    -U "${KV_TEST_PG_USER}" -d "$1" "${@:2}"
}

if [ -z "$(psql_to postgres -tA -c "SELECT 1 FROM pg_database WHERE datname = '${db}'")" ]; then
  psql_to postgres -c "CREATE DATABASE ${db}"
fi
for f in "${root}"/testdata/schema/*.sql "${root}"/testdata/seed/*.sql; do
  [ -e "${f}" ] || continue
  psql_to "${db}" -f "${f}" >/dev/null
done
if [ -n "${KV_SEED_BIN:-}" ]; then
  for f in "${root}"/testdata/seed/*.json; do
    [ -e "${f}" ] || continue
    if ! out=$("${KV_SEED_BIN}" "${f}" 2>&1); then
      echo "${out}" >&2
      exit 1
    fi
  done
  echo "seed-demo: database ${db} has the schema, the demo project and its secrets"
else
  echo "seed-demo: database ${db} has the schema and the demo project (no secrets: KV_SEED_BIN unset)"
fi
