-- What refers to the fixture's secrets once they are written: a reminder with two
-- recipients and a rotation link, both on DB_HOST in the root of dev.

INSERT INTO reminders (id, "secretId", message, "repeatDays")
SELECT 'd1000000-0000-4000-8000-000000000001', id, 'rotate soon', 30
FROM secrets_v2 WHERE key = 'DB_HOST' AND "folderId" = 'f0000000-0000-4000-8000-000000000001';

INSERT INTO reminders_recipients (id, "reminderId", "userId", "createdAt") VALUES
  ('d2000000-0000-4000-8000-000000000001', 'd1000000-0000-4000-8000-000000000001',
   'b0000000-0000-4000-8000-000000000001', now()),
  ('d2000000-0000-4000-8000-000000000002', 'd1000000-0000-4000-8000-000000000001',
   'b0000000-0000-4000-8000-000000000002', now());

INSERT INTO secret_rotation_v2_secret_mappings ("secretId", "rotationId")
SELECT id, 'd3000000-0000-4000-8000-000000000001'
FROM secrets_v2 WHERE key = 'DB_HOST' AND "folderId" = 'f0000000-0000-4000-8000-000000000001';
