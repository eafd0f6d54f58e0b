-- Audit log: one row per stored audit event. Rows outlive the projects they name
-- (the project's id and name are copied), so only the organisation is a reference.

CREATE TABLE IF NOT EXISTS audit_logs (
  id uuid PRIMARY KEY DEFAULT gen_random_uuid(),
  actor varchar(255) NOT NULL,
  "actorMetadata" jsonb NOT NULL,
  "ipAddress" varchar(255),
  "eventType" varchar(255) NOT NULL,
  "eventMetadata" jsonb,
  "userAgent" text,
  "userAgentType" varchar(255),
  "expiresAt" timestamptz,
  "createdAt" timestamptz NOT NULL DEFAULT now(),
  "updatedAt" timestamptz NOT NULL DEFAULT now(),
  "orgId" uuid REFERENCES organizations (id) ON DELETE CASCADE,
  "projectId" text,
  "projectName" text
);

CREATE INDEX IF NOT EXISTS audit_logs_org_id_created_at_idx
  ON audit_logs ("orgId", "createdAt");
CREATE INDEX IF NOT EXISTS audit_logs_project_id_created_at_idx
  ON audit_logs ("projectId", "createdAt");
CREATE INDEX IF NOT EXISTS audit_logs_expires_at_idx ON audit_logs ("expiresAt");
