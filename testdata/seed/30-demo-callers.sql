-- Callers of the demo organisation, for the local run: a user with one session, and a
-- machine identity (universal auth, every address trusted) with one access token.
-- Their tokens, and the demo project's service token, are made by
-- kolvarine-demo-auth from the run's own AUTH_SECRET. Loading this again changes
-- nothing.

INSERT INTO users (id, email, username, "isAccepted")
VALUES ('7a2e4c10-3b5d-4e6f-8a9b-0c1d2e3f4a5b', 'demo@example.test', 'demo', true)
ON CONFLICT (id) DO NOTHING;

INSERT INTO auth_token_sessions (id, "userId", "accessVersion")
VALUES ('7a2e4c10-3b5d-4e6f-8a9b-0c1d2e3f4a5c', '7a2e4c10-3b5d-4e6f-8a9b-0c1d2e3f4a5b', 1)
ON CONFLICT (id) DO NOTHING;

INSERT INTO identities (id, name, "orgId")
VALUES ('8b3f5d21-4c6e-4f70-9bac-1d2e3f4a5b6c', 'demo-machine',
        '6f1c2d9e-8b4a-4c3f-9e2d-1a5b7c8d9e0f')
ON CONFLICT (id) DO NOTHING;

INSERT INTO memberships (id, scope, "scopeOrgId", "actorUserId", "actorIdentityId", status)
VALUES ('7a2e4c10-3b5d-4e6f-8a9b-0c1d2e3f4a5d', 'organization',
        '6f1c2d9e-8b4a-4c3f-9e2d-1a5b7c8d9e0f', '7a2e4c10-3b5d-4e6f-8a9b-0c1d2e3f4a5b', NULL,
        'accepted'),
       ('8b3f5d21-4c6e-4f70-9bac-1d2e3f4a5b6e', 'organization',
        '6f1c2d9e-8b4a-4c3f-9e2d-1a5b7c8d9e0f', NULL, '8b3f5d21-4c6e-4f70-9bac-1d2e3f4a5b6c',
        'accepted')
ON CONFLICT (id) DO NOTHING;

INSERT INTO identity_universal_auths ("identityId")
VALUES ('8b3f5d21-4c6e-4f70-9bac-1d2e3f4a5b6c')
ON CONFLICT ("identityId") DO NOTHING;

INSERT INTO identity_access_tokens (id, "identityId", "authMethod", "accessTokenTTL",
                                    "accessTokenMaxTTL")
VALUES ('8b3f5d21-4c6e-4f70-9bac-1d2e3f4a5b6d', '8b3f5d21-4c6e-4f70-9bac-1d2e3f4a5b6c',
        'universal-auth', 0, 0)
ON CONFLICT (id) DO NOTHING;
