-- A demo organisation with one project, for the local run. Loading it again changes
-- nothing.

INSERT INTO organizations (id, name, slug)
VALUES ('6f1c2d9e-8b4a-4c3f-9e2d-1a5b7c8d9e0f', 'Demo Organisation', 'demo-org')
ON CONFLICT (id) DO NOTHING;

INSERT INTO projects (id, name, slug, "orgId")
VALUES ('demo-project', 'Demo Project', 'demo-project', '6f1c2d9e-8b4a-4c3f-9e2d-1a5b7c8d9e0f')
ON CONFLICT (id) DO NOTHING;
