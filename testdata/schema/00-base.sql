-- The platform's shared schema, as far as kolvarine-api reads it: the files of
-- testdata/schema/ are loaded in file-name order, each adding its tables. Tests load it
-- into a database of their own; the local run loads it for its demo data.
-- Column names are written as the platform writes them: camelCase names are
-- quoted identifiers.

CREATE EXTENSION IF NOT EXISTS pgcrypto;
