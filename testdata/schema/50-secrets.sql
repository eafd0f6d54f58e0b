-- Projects and secrets: environments, the folder tree, imports between folders, and
-- the secrets with their tags, metadata, rotation links and reminders. Users and
-- projects are shared with other features, so they are created only when missing
-- and the columns read here are added to whatever is there.

ALTER TABLE projects
  ADD COLUMN IF NOT EXISTS type varchar(255);

CREATE TABLE IF NOT EXISTS users (
  id uuid PRIMARY KEY DEFAULT gen_random_uuid(),
  "createdAt" timestamptz NOT NULL DEFAULT now(),
  "updatedAt" timestamptz NOT NULL DEFAULT now()
);

ALTER TABLE users
  ADD COLUMN IF NOT EXISTS username varchar(255),
  ADD COLUMN IF NOT EXISTS email varchar(255);

CREATE TABLE IF NOT EXISTS project_environments (
  id uuid PRIMARY KEY DEFAULT gen_random_uuid(),
  name varchar(255) NOT NULL,
  slug varchar(255) NOT NULL,
  position integer NOT NULL DEFAULT 0,
  "projectId" text NOT NULL REFERENCES projects (id) ON DELETE CASCADE,
  "deleteAfter" timestamptz,
  "createdAt" timestamptz NOT NULL DEFAULT now(),
  "updatedAt" timestamptz NOT NULL DEFAULT now(),
  UNIQUE ("projectId", slug)
);

CREATE TABLE IF NOT EXISTS secret_folders (
  id uuid PRIMARY KEY DEFAULT gen_random_uuid(),
  name varchar(255) NOT NULL,
  version integer DEFAULT 1,
  "envId" uuid NOT NULL REFERENCES project_environments (id) ON DELETE CASCADE,
  "parentId" uuid REFERENCES secret_folders (id) ON DELETE CASCADE,
  "createdAt" timestamptz NOT NULL DEFAULT now(),
  "updatedAt" timestamptz NOT NULL DEFAULT now()
);
CREATE INDEX IF NOT EXISTS secret_folders_env_id ON secret_folders ("envId");

CREATE TABLE IF NOT EXISTS secret_imports (
  id uuid PRIMARY KEY DEFAULT gen_random_uuid(),
  version integer DEFAULT 1,
  "importPath" varchar(255) NOT NULL,
  "importEnv" uuid NOT NULL REFERENCES project_environments (id) ON DELETE CASCADE,
  position integer NOT NULL,
  "folderId" uuid NOT NULL REFERENCES secret_folders (id) ON DELETE CASCADE,
  "isReplication" boolean DEFAULT false,
  "isReserved" boolean DEFAULT false,
  "createdAt" timestamptz NOT NULL DEFAULT now(),
  "updatedAt" timestamptz NOT NULL DEFAULT now()
);
CREATE INDEX IF NOT EXISTS secret_imports_folder_id ON secret_imports ("folderId");

CREATE TABLE IF NOT EXISTS secrets_v2 (
  id uuid PRIMARY KEY DEFAULT gen_random_uuid(),
  version integer NOT NULL DEFAULT 1,
  type varchar(255) NOT NULL DEFAULT 'shared',
  key varchar(500) NOT NULL,
  "encryptedValue" bytea,
  "encryptedComment" bytea,
  "skipMultilineEncoding" boolean DEFAULT false,
  metadata text,
  "userId" uuid REFERENCES users (id) ON DELETE CASCADE,
  "folderId" uuid NOT NULL REFERENCES secret_folders (id) ON DELETE CASCADE,
  "createdAt" timestamptz NOT NULL DEFAULT now(),
  "updatedAt" timestamptz NOT NULL DEFAULT now()
);
CREATE INDEX IF NOT EXISTS secrets_v2_folder_id ON secrets_v2 ("folderId", "userId");

CREATE TABLE IF NOT EXISTS secret_tags (
  id uuid PRIMARY KEY DEFAULT gen_random_uuid(),
  slug varchar(255) NOT NULL,
  color varchar(255),
  "projectId" text NOT NULL REFERENCES projects (id) ON DELETE CASCADE,
  "createdAt" timestamptz NOT NULL DEFAULT now(),
  "updatedAt" timestamptz NOT NULL DEFAULT now(),
  UNIQUE ("projectId", slug)
);

CREATE TABLE IF NOT EXISTS secret_v2_tag_junction (
  id uuid PRIMARY KEY DEFAULT gen_random_uuid(),
  "secrets_v2Id" uuid NOT NULL REFERENCES secrets_v2 (id) ON DELETE CASCADE,
  "secret_tagsId" uuid NOT NULL REFERENCES secret_tags (id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS secret_v2_tag_junction_secret ON secret_v2_tag_junction ("secrets_v2Id");

CREATE TABLE IF NOT EXISTS resource_metadata (
  id uuid PRIMARY KEY DEFAULT gen_random_uuid(),
  key varchar(255) NOT NULL,
  value varchar(1020),
  "encryptedValue" bytea,
  "secretId" uuid REFERENCES secrets_v2 (id) ON DELETE CASCADE,
  "createdAt" timestamptz NOT NULL DEFAULT now(),
  "updatedAt" timestamptz NOT NULL DEFAULT now()
);
CREATE INDEX IF NOT EXISTS resource_metadata_secret ON resource_metadata ("secretId");

CREATE TABLE IF NOT EXISTS secret_rotation_v2_secret_mappings (
  id uuid PRIMARY KEY DEFAULT gen_random_uuid(),
  "secretId" uuid NOT NULL REFERENCES secrets_v2 (id) ON DELETE CASCADE,
  "rotationId" uuid NOT NULL
);
CREATE INDEX IF NOT EXISTS secret_rotation_v2_secret_mappings_secret
  ON secret_rotation_v2_secret_mappings ("secretId");

CREATE TABLE IF NOT EXISTS reminders (
  id uuid PRIMARY KEY DEFAULT gen_random_uuid(),
  "secretId" uuid UNIQUE REFERENCES secrets_v2 (id) ON DELETE CASCADE,
  message varchar(1024),
  "repeatDays" integer,
  "nextReminderDate" timestamptz,
  "createdAt" timestamptz NOT NULL DEFAULT now(),
  "updatedAt" timestamptz NOT NULL DEFAULT now()
);

CREATE TABLE IF NOT EXISTS reminders_recipients (
  id uuid PRIMARY KEY DEFAULT gen_random_uuid(),
  "reminderId" uuid NOT NULL REFERENCES reminders (id) ON DELETE CASCADE,
  "userId" uuid NOT NULL REFERENCES users (id) ON DELETE CASCADE,
  "createdAt" timestamptz NOT NULL DEFAULT now(),
  "updatedAt" timestamptz NOT NULL DEFAULT now()
);
