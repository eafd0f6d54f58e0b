-- The demo callers (30-demo-callers.sql) read the demo project's secrets: the user
-- and the machine identity are members of the project with the built-in role
-- "viewer". Loading it again changes nothing.

INSERT INTO memberships (id, scope, "scopeOrgId", "scopeProjectId", "actorUserId", "actorIdentityId")
VALUES ('3c7d9e41-2a5b-4c8d-9e0f-1a2b3c4d5e01', 'project', '6f1c2d9e-8b4a-4c3f-9e2d-1a5b7c8d9e0f',
        'demo-project', '7a2e4c10-3b5d-4e6f-8a9b-0c1d2e3f4a5b', NULL),
       ('3c7d9e41-2a5b-4c8d-9e0f-1a2b3c4d5e02', 'project', '6f1c2d9e-8b4a-4c3f-9e2d-1a5b7c8d9e0f',
        'demo-project', NULL, '8b3f5d21-4c6e-4f70-9bac-1d2e3f4a5b6c')
ON CONFLICT (id) DO NOTHING;

INSERT INTO membership_roles (id, "membershipId", role)
VALUES ('3c7d9e41-2a5b-4c8d-9e0f-1a2b3c4d5e11', '3c7d9e41-2a5b-4c8d-9e0f-1a2b3c4d5e01', 'viewer'),
       ('3c7d9e41-2a5b-4c8d-9e0f-1a2b3c4d5e12', '3c7d9e41-2a5b-4c8d-9e0f-1a2b3c4d5e02', 'viewer')
ON CONFLICT (id) DO NOTHING;
