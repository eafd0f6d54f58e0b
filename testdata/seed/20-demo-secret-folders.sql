-- The demo project's environments, folders and one import; kolvarine-seed then
-- writes the secrets of demo-secrets.json into them. Loading it again changes
-- nothing.
--
--   dev:  / ─ backend (imports prod:/)
--   prod: /

INSERT INTO project_environments (id, name, slug, position, "projectId") VALUES
  ('7a1e0c3d-1111-4c3f-9e2d-000000000001', 'Development', 'dev', 1, 'demo-project'),
  ('7a1e0c3d-1111-4c3f-9e2d-000000000002', 'Production', 'prod', 2, 'demo-project')
ON CONFLICT (id) DO NOTHING;

INSERT INTO secret_folders (id, name, "envId", "parentId") VALUES
  ('7a1e0c3d-2222-4c3f-9e2d-000000000001', 'root', '7a1e0c3d-1111-4c3f-9e2d-000000000001', NULL),
  ('7a1e0c3d-2222-4c3f-9e2d-000000000002', 'backend', '7a1e0c3d-1111-4c3f-9e2d-000000000001',
   '7a1e0c3d-2222-4c3f-9e2d-000000000001'),
  ('7a1e0c3d-2222-4c3f-9e2d-000000000003', 'root', '7a1e0c3d-1111-4c3f-9e2d-000000000002', NULL)
ON CONFLICT (id) DO NOTHING;

INSERT INTO secret_imports (id, "folderId", "importEnv", "importPath", position) VALUES
  ('7a1e0c3d-3333-4c3f-9e2d-000000000001', '7a1e0c3d-2222-4c3f-9e2d-000000000002',
   '7a1e0c3d-1111-4c3f-9e2d-000000000002', '/', 1)
ON CONFLICT (id) DO NOTHING;
