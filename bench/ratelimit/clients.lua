-- Every request comes from another client ("X-Real-IP" 10.x.y.z, each thread
-- counting through addresses of its own), so that none is over its limit and
-- every one is counted. With KV_AUTHORIZATION set, each carries that
-- "Authorization" header and is a POST of a valid project, or a GET when
-- KV_BENCH_METHOD is GET; else a plain GET.
local threads = 0

function setup(thread)
  thread:set("first", threads * 4194304)
  threads = threads + 1
end

function init(args)
  n = first
end

local authorization = os.getenv("KV_AUTHORIZATION")
local method = os.getenv("KV_BENCH_METHOD")
local body = '{"name":"bench","orgId":"6f1c2d9e-8b4a-4c3f-9e2d-1a5b7c8d9e0f"}'

function request()
  n = n + 1
  local ip = string.format("10.%d.%d.%d", math.floor(n / 65536) % 256,
                           math.floor(n / 256) % 256, n % 256)
  if authorization and method == "GET" then
    return wrk.format("GET", nil, { ["X-Real-IP"] = ip, ["Authorization"] = authorization })
  end
  if authorization then
    return wrk.format("POST", nil, {
      ["X-Real-IP"] = ip,
      ["Authorization"] = authorization,
      ["Content-Type"] = "application/json",
    }, body)
  end
  return wrk.format("GET", nil, { ["X-Real-IP"] = ip })
end
