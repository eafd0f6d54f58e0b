-- Access control: users and their sessions, machine identities with their access
-- tokens, revocations and trusted-IP lists, organisation memberships (also through
-- groups), and service tokens. Organisations, projects and memberships are shared
-- with other features, so they are created only when missing and the columns read
-- here are added to whatever is there.

CREATE TABLE IF NOT EXISTS organizations (
  id uuid PRIMARY KEY DEFAULT gen_random_uuid(),
  name varchar(255) NOT NULL DEFAULT '',
  slug varchar(255),
  "createdAt" timestamptz NOT NULL DEFAULT now(),
  "updatedAt" timestamptz NOT NULL DEFAULT now()
);
ALTER TABLE organizations
  ADD COLUMN IF NOT EXISTS "rootOrgId" uuid REFERENCES organizations (id) ON DELETE CASCADE,
  ADD COLUMN IF NOT EXISTS "parentOrgId" uuid REFERENCES organizations (id) ON DELETE CASCADE;

CREATE TABLE IF NOT EXISTS projects (
  id text PRIMARY KEY,
  name varchar(255) NOT NULL DEFAULT '',
  slug varchar(255),
  "orgId" uuid NOT NULL REFERENCES organizations (id) ON DELETE CASCADE,
  "createdAt" timestamptz NOT NULL DEFAULT now(),
  "updatedAt" timestamptz NOT NULL DEFAULT now()
);

CREATE TABLE IF NOT EXISTS users (
  id uuid PRIMARY KEY DEFAULT gen_random_uuid(),
  email varchar(255),
  username varchar(255),
  "isAccepted" boolean DEFAULT false,
  "superAdmin" boolean DEFAULT false,
  "isLocked" boolean DEFAULT false,
  "temporaryLockDateEnd" timestamptz,
  "createdAt" timestamptz NOT NULL DEFAULT now(),
  "updatedAt" timestamptz NOT NULL DEFAULT now()
);

CREATE TABLE IF NOT EXISTS auth_token_sessions (
  id uuid PRIMARY KEY DEFAULT gen_random_uuid(),
  "userId" uuid NOT NULL REFERENCES users (id) ON DELETE CASCADE,
  "accessVersion" integer NOT NULL DEFAULT 1,
  "createdAt" timestamptz NOT NULL DEFAULT now(),
  "updatedAt" timestamptz NOT NULL DEFAULT now()
);

CREATE TABLE IF NOT EXISTS identities (
  id uuid PRIMARY KEY DEFAULT gen_random_uuid(),
  name varchar(255) NOT NULL,
  "orgId" uuid NOT NULL REFERENCES organizations (id) ON DELETE CASCADE,
  "createdAt" timestamptz NOT NULL DEFAULT now(),
  "updatedAt" timestamptz NOT NULL DEFAULT now()
);

CREATE TABLE IF NOT EXISTS identity_access_tokens (
  id uuid PRIMARY KEY DEFAULT gen_random_uuid(),
  "accessTokenTTL" bigint NOT NULL DEFAULT 2592000,
  "accessTokenMaxTTL" bigint NOT NULL DEFAULT 2592000,
  "accessTokenNumUses" bigint NOT NULL DEFAULT 0,
  "accessTokenNumUsesLimit" bigint NOT NULL DEFAULT 0,
  "accessTokenLastRenewedAt" timestamptz,
  "accessTokenPeriod" bigint NOT NULL DEFAULT 0,
  "isAccessTokenRevoked" boolean NOT NULL DEFAULT false,
  "identityId" uuid NOT NULL REFERENCES identities (id) ON DELETE CASCADE,
  "authMethod" varchar(255) NOT NULL,
  "subOrganizationId" uuid REFERENCES organizations (id) ON DELETE CASCADE,
  "createdAt" timestamptz DEFAULT now(),
  "updatedAt" timestamptz NOT NULL DEFAULT now()
);

-- A row revokes one token (id = the token id) or every token of the identity
-- issued before it (id = the identity id).
CREATE TABLE IF NOT EXISTS identity_access_token_revocations (
  id text NOT NULL,
  "identityId" uuid NOT NULL REFERENCES identities (id) ON DELETE CASCADE,
  "revokedAt" timestamptz,
  "expiresAt" timestamptz NOT NULL,
  "createdAt" timestamptz NOT NULL DEFAULT now(),
  PRIMARY KEY (id, "identityId")
);

-- One table per identity auth method, each holding the method's trusted-IP list.
DO $$
DECLARE
  method text;
BEGIN
  FOREACH method IN ARRAY ARRAY['universal', 'kubernetes', 'aws', 'gcp', 'azure', 'oidc', 'jwt',
                                'ldap', 'oci', 'alicloud', 'tls_cert', 'token', 'spiffe'] LOOP
    EXECUTE format(
      'CREATE TABLE IF NOT EXISTS %I (
         id uuid PRIMARY KEY DEFAULT gen_random_uuid(),
         "identityId" uuid NOT NULL UNIQUE REFERENCES identities (id) ON DELETE CASCADE,
         "accessTokenTrustedIps" jsonb NOT NULL
           DEFAULT ''[{"type":"ipv4","prefix":0,"ipAddress":"0.0.0.0"},{"type":"ipv6","prefix":0,"ipAddress":"::"}]'',
         "createdAt" timestamptz NOT NULL DEFAULT now(),
         "updatedAt" timestamptz NOT NULL DEFAULT now()
       )', 'identity_' || method || '_auths');
  END LOOP;
END
$$;

CREATE TABLE IF NOT EXISTS groups (
  id uuid PRIMARY KEY DEFAULT gen_random_uuid(),
  "orgId" uuid NOT NULL REFERENCES organizations (id) ON DELETE CASCADE,
  name varchar(255) NOT NULL,
  slug varchar(255),
  "createdAt" timestamptz NOT NULL DEFAULT now(),
  "updatedAt" timestamptz NOT NULL DEFAULT now()
);

CREATE TABLE IF NOT EXISTS user_group_membership (
  id uuid PRIMARY KEY DEFAULT gen_random_uuid(),
  "userId" uuid NOT NULL REFERENCES users (id) ON DELETE CASCADE,
  "groupId" uuid NOT NULL REFERENCES groups (id) ON DELETE CASCADE,
  "createdAt" timestamptz NOT NULL DEFAULT now()
);

CREATE TABLE IF NOT EXISTS identity_group_membership (
  id uuid PRIMARY KEY DEFAULT gen_random_uuid(),
  "identityId" uuid NOT NULL REFERENCES identities (id) ON DELETE CASCADE,
  "groupId" uuid NOT NULL REFERENCES groups (id) ON DELETE CASCADE,
  "createdAt" timestamptz NOT NULL DEFAULT now()
);

-- Memberships of an organisation or a project, held by a user, an identity or a
-- group.
CREATE TABLE IF NOT EXISTS memberships (
  id uuid PRIMARY KEY DEFAULT gen_random_uuid(),
  scope varchar(255) NOT NULL,
  "createdAt" timestamptz NOT NULL DEFAULT now(),
  "updatedAt" timestamptz NOT NULL DEFAULT now()
);
ALTER TABLE memberships
  ADD COLUMN IF NOT EXISTS "scopeOrgId" uuid REFERENCES organizations (id) ON DELETE CASCADE,
  ADD COLUMN IF NOT EXISTS "scopeProjectId" text REFERENCES projects (id) ON DELETE CASCADE,
  ADD COLUMN IF NOT EXISTS "actorUserId" uuid REFERENCES users (id) ON DELETE CASCADE,
  ADD COLUMN IF NOT EXISTS "actorIdentityId" uuid REFERENCES identities (id) ON DELETE CASCADE,
  ADD COLUMN IF NOT EXISTS "actorGroupId" uuid REFERENCES groups (id) ON DELETE CASCADE,
  ADD COLUMN IF NOT EXISTS status varchar(255),
  ADD COLUMN IF NOT EXISTS "isActive" boolean NOT NULL DEFAULT true;
CREATE INDEX IF NOT EXISTS memberships_org_user_idx
  ON memberships ("scopeOrgId", "actorUserId") WHERE scope = 'organization';
CREATE INDEX IF NOT EXISTS memberships_org_identity_idx
  ON memberships ("scopeOrgId", "actorIdentityId") WHERE scope = 'organization';

CREATE TABLE IF NOT EXISTS service_tokens (
  id uuid PRIMARY KEY DEFAULT gen_random_uuid(),
  name varchar(255) NOT NULL,
  scopes jsonb NOT NULL DEFAULT '[]',
  permissions text[] NOT NULL DEFAULT '{}',
  "expiresAt" timestamptz,
  "secretHash" text NOT NULL,
  "projectId" text NOT NULL REFERENCES projects (id) ON DELETE CASCADE,
  "createdAt" timestamptz NOT NULL DEFAULT now(),
  "updatedAt" timestamptz NOT NULL DEFAULT now()
);
