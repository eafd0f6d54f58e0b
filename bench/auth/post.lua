-- POST of a valid project under the "Authorization" header in the environment
-- variable KV_AUTHORIZATION.
wrk.method = "POST"
wrk.body = '{"name":"bench","orgId":"6f1c2d9e-8b4a-4c3f-9e2d-1a5b7c8d9e0f"}'
wrk.headers["Content-Type"] = "application/json"
wrk.headers["Authorization"] = os.getenv("KV_AUTHORIZATION")
