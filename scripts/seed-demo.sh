#!/usr/bin/env bash
# Makes the local run's database (KV_LOCAL_DB_NAME, default "kolvarine") when it is
# missing, loads the platform schema (testdata/schema/*.sql, in file-name order) and
# the demo data (testdata/seed/*.sql). Every file may be loaded again; nothing that
# exists is changed. Needs the KV_TEST_PG_* variables of scripts/services.sh.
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
echo "seed-demo: database ${db} has the schema and the demo project"
