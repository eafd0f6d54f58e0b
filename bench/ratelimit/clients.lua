-- Every request comes from another client ("X-Real-IP" 10.x.y.z, each thread
-- counting through addresses of its own), so that none is over its limit and
-- every one is counted.
local threads = 0

function setup(thread)
  thread:set("first", threads * 4194304)
  threads = threads + 1
end

function init(args)
  n = first
end

function request()
  n = n + 1
  local ip = string.format("10.%d.%d.%d", math.floor(n / 65536) % 256,
                           math.floor(n / 256) % 256, n % 256)
  return wrk.format("GET", nil, { ["X-Real-IP"] = ip })
end
