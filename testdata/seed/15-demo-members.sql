-- A member of the demo project holding the built-in role "viewer" and a custom
-- role that may also edit secrets in development. Loading it again changes nothing.

INSERT INTO users (id, email, username)
VALUES ('2b0f8a64-52d1-4c8e-9a57-3f6c1d2e4a10', 'dana@demo.example', 'dana')
ON CONFLICT (id) DO NOTHING;

INSERT INTO memberships (id, scope, "scopeOrgId", "scopeProjectId", "actorUserId")
VALUES ('7d3c9e12-0a4b-4f6e-8c21-5b9a0e7f3d44', 'project',
        '6f1c2d9e-8b4a-4c3f-9e2d-1a5b7c8d9e0f', 'demo-project',
        '2b0f8a64-52d1-4c8e-9a57-3f6c1d2e4a10')
ON CONFLICT (id) DO NOTHING;

INSERT INTO roles (id, name, slug, permissions, "projectId")
VALUES ('c1e4b7a0-93d2-4a6f-b058-2e7d9c3f1a65', 'Developer editor', 'dev-editor',
        '[["edit", "secrets", {"environment": "dev"}]]', 'demo-project')
ON CONFLICT (id) DO NOTHING;

INSERT INTO membership_roles (id, "membershipId", role, "customRoleId")
VALUES ('0e5a2c71-6b8d-4e93-a1f4-9c7b3d2e5f80', '7d3c9e12-0a4b-4f6e-8c21-5b9a0e7f3d44',
        'viewer', NULL),
       ('4f8b1d36-2c7e-4a95-b3e0-6d1a9f4c7e22', '7d3c9e12-0a4b-4f6e-8c21-5b9a0e7f3d44',
        'custom', 'c1e4b7a0-93d2-4a6f-b058-2e7d9c3f1a65')
ON CONFLICT (id) DO NOTHING;

-- Secret reads ask for a project of type "secret-manager".
UPDATE projects SET type = 'secret-manager' WHERE id = 'demo-project' AND type IS NULL;
