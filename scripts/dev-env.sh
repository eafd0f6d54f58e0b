# Sourced by scripts/run.sh after the local databases are up (KV_TEST_* set): the
# server's own settings for a local run.
export LOG_LEVEL="${LOG_LEVEL:-info}"
