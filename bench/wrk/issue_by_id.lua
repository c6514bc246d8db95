-- GET /api/issues/{id} with an id drawn at random from 1..BENCH_ISSUES.
dofile(os.getenv("BENCH_WRK_DIR") .. "/report.lua")

local issues = tonumber(os.getenv("BENCH_ISSUES_NOW"))

-- Each thread has a Lua state of its own; a table's address tells them apart.
function init(args)
  math.randomseed(os.time() + tonumber(tostring({}):match("0x(%x+)"), 16))
end

function request()
  return wrk.format("GET", "/api/issues/" .. math.random(1, issues))
end
