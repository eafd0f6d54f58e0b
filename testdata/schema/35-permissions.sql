-- Project permissions: memberships of a project (held by a user, an identity or a
-- group) with their built-in or custom roles, additional privileges, identity
-- metadata for templates, and service tokens with their scopes. Tables shared with
-- other features are created only when missing, with the same definition wherever
-- they are made, and the columns read here are added to whatever is there.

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
ALTER TABLE projects
  ADD COLUMN IF NOT EXISTS type varchar(255),
  ADD COLUMN IF NOT EXISTS "enforceEncryptedSecretManagerSecretMetadata" boolean;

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

CREATE TABLE IF NOT EXISTS identities (
  id uuid PRIMARY KEY DEFAULT gen_random_uuid(),
  name varchar(255) NOT NULL,
  "orgId" uuid NOT NULL REFERENCES organizations (id) ON DELETE CASCADE,
  "createdAt" timestamptz NOT NULL DEFAULT now(),
  "updatedAt" timestamptz NOT NULL DEFAULT now()
);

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
  ADD COLUMN IF NOT EXISTS "actorGroupId" uuid REFERENCES groups (id) ON DELETE CASCADE;
CREATE INDEX IF NOT EXISTS memberships_project_idx
  ON memberships ("scopeProjectId", "scopeOrgId") WHERE scope = 'project';

-- Custom roles: "permissions" holds a JSON array of packed rules.
CREATE TABLE IF NOT EXISTS roles (
  id uuid PRIMARY KEY DEFAULT gen_random_uuid(),
  name varchar(255) NOT NULL DEFAULT '',
  slug varchar(255) NOT NULL,
  permissions jsonb,
  "orgId" uuid REFERENCES organizations (id) ON DELETE CASCADE,
  "projectId" text REFERENCES projects (id) ON DELETE CASCADE,
  "createdAt" timestamptz NOT NULL DEFAULT now(),
  "updatedAt" timestamptz NOT NULL DEFAULT now()
);

-- The roles of one membership: a built-in slug, or "custom" with customRoleId.
CREATE TABLE IF NOT EXISTS membership_roles (
  id uuid PRIMARY KEY DEFAULT gen_random_uuid(),
  "membershipId" uuid NOT NULL REFERENCES memberships (id) ON DELETE CASCADE,
  role varchar(255) NOT NULL,
  "customRoleId" uuid REFERENCES roles (id) ON DELETE CASCADE,
  "isTemporary" boolean NOT NULL DEFAULT false,
  "temporaryMode" varchar(255),
  "temporaryRange" varchar(255),
  "temporaryAccessStartTime" timestamptz,
  "temporaryAccessEndTime" timestamptz,
  "createdAt" timestamptz NOT NULL DEFAULT now(),
  "updatedAt" timestamptz NOT NULL DEFAULT now()
);
CREATE INDEX IF NOT EXISTS membership_roles_membership_idx ON membership_roles ("membershipId");

-- Privileges granted to one user or identity in one project, beside its roles.
CREATE TABLE IF NOT EXISTS additional_privileges (
  id uuid PRIMARY KEY DEFAULT gen_random_uuid(),
  name varchar(255) NOT NULL DEFAULT '',
  permissions jsonb,
  "isTemporary" boolean NOT NULL DEFAULT false,
  "temporaryMode" varchar(255),
  "temporaryRange" varchar(255),
  "temporaryAccessStartTime" timestamptz,
  "temporaryAccessEndTime" timestamptz,
  "actorUserId" uuid REFERENCES users (id) ON DELETE CASCADE,
  "actorIdentityId" uuid REFERENCES identities (id) ON DELETE CASCADE,
  "projectId" text REFERENCES projects (id) ON DELETE CASCADE,
  "orgId" uuid REFERENCES organizations (id) ON DELETE CASCADE,
  "createdAt" timestamptz NOT NULL DEFAULT now(),
  "updatedAt" timestamptz NOT NULL DEFAULT now()
);

-- Key-value metadata of users (per organisation) and identities, read by the
-- permission templates.
CREATE TABLE IF NOT EXISTS identity_metadata (
  id uuid PRIMARY KEY DEFAULT gen_random_uuid(),
  key varchar(255) NOT NULL,
  value varchar(1020) NOT NULL,
  "orgId" uuid REFERENCES organizations (id) ON DELETE CASCADE,
  "userId" uuid REFERENCES users (id) ON DELETE CASCADE,
  "identityId" uuid REFERENCES identities (id) ON DELETE CASCADE,
  "createdAt" timestamptz NOT NULL DEFAULT now(),
  "updatedAt" timestamptz NOT NULL DEFAULT now()
);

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
