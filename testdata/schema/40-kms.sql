-- Key management: the root-key record, KMS keys with their internal or external
-- material, and the key columns of organisations and projects. Organisations and
-- projects are shared with other features, so they are created only when missing
-- and the key columns are added to whatever is there.

CREATE TABLE IF NOT EXISTS super_admin (
  id uuid PRIMARY KEY,
  "fipsEnabled" boolean DEFAULT false
);

CREATE TABLE IF NOT EXISTS kms_root_config (
  id uuid PRIMARY KEY,
  "encryptedRootKey" bytea NOT NULL,
  "encryptionStrategy" varchar(255),
  "createdAt" timestamptz NOT NULL DEFAULT now(),
  "updatedAt" timestamptz NOT NULL DEFAULT now()
);

CREATE TABLE IF NOT EXISTS organizations (
  id uuid PRIMARY KEY DEFAULT gen_random_uuid(),
  name varchar(255) NOT NULL DEFAULT '',
  slug varchar(255),
  "createdAt" timestamptz NOT NULL DEFAULT now(),
  "updatedAt" timestamptz NOT NULL DEFAULT now()
);

CREATE TABLE IF NOT EXISTS projects (
  id text PRIMARY KEY,
  name varchar(255) NOT NULL DEFAULT '',
  slug varchar(255),
  "orgId" uuid NOT NULL REFERENCES organizations (id) ON DELETE CASCADE,
  "createdAt" timestamptz NOT NULL DEFAULT now(),
  "updatedAt" timestamptz NOT NULL DEFAULT now()
);

CREATE TABLE IF NOT EXISTS kms_keys (
  id uuid PRIMARY KEY DEFAULT gen_random_uuid(),
  name varchar(255) NOT NULL,
  description text,
  "isDisabled" boolean DEFAULT false,
  "isReserved" boolean DEFAULT true,
  "keyUsage" varchar(255) NOT NULL DEFAULT 'encrypt-decrypt',
  "orgId" uuid NOT NULL REFERENCES organizations (id) ON DELETE CASCADE,
  "projectId" text REFERENCES projects (id) ON DELETE CASCADE,
  "createdAt" timestamptz NOT NULL DEFAULT now(),
  "updatedAt" timestamptz NOT NULL DEFAULT now()
);

CREATE TABLE IF NOT EXISTS internal_kms (
  id uuid PRIMARY KEY DEFAULT gen_random_uuid(),
  "encryptedKey" bytea NOT NULL,
  "encryptionAlgorithm" varchar(255) NOT NULL,
  version integer NOT NULL,
  "kmsKeyId" uuid NOT NULL UNIQUE REFERENCES kms_keys (id) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS external_kms (
  id uuid PRIMARY KEY DEFAULT gen_random_uuid(),
  provider varchar(255) NOT NULL,
  "encryptedProviderInputs" bytea NOT NULL,
  status varchar(255),
  "statusDetails" text,
  "kmsKeyId" uuid NOT NULL UNIQUE REFERENCES kms_keys (id) ON DELETE CASCADE
);

ALTER TABLE organizations
  ADD COLUMN IF NOT EXISTS "kmsDefaultKeyId" uuid REFERENCES kms_keys (id),
  ADD COLUMN IF NOT EXISTS "kmsEncryptedDataKey" bytea;

ALTER TABLE projects
  ADD COLUMN IF NOT EXISTS "kmsSecretManagerKeyId" uuid REFERENCES kms_keys (id),
  ADD COLUMN IF NOT EXISTS "kmsSecretManagerEncryptedDataKey" bytea;
