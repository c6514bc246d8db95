-- POST /api/issues/positions: one column of ten issues in id order. The
-- column is drawn at random from the blocks of ten consecutive ids that the
-- pgbench scripts use too: block k holds ids 10k+1 .. 10k+10 and goes to status
-- k % 5 + 1.
dofile(os.getenv("BENCH_WRK_DIR") .. "/report.lua")

local blocks = tonumber(os.getenv("BENCH_BLOCKS"))
local headers = { ["Content-Type"] = "application/json" }

-- Each thread has a Lua state of its own; a table's address tells them apart.
function init(args)
  math.randomseed(os.time() + tonumber(tostring({}):match("0x(%x+)"), 16))
end

function request()
  local k = math.random(0, blocks - 1)
  local ids = {}
  for i = 1, 10 do
    ids[i] = 10 * k + i
  end
  local body = string.format('{"status_id":%d,"positions":[%s]}', k % 5 + 1,
    table.concat(ids, ","))
  return wrk.format("POST", "/api/issues/positions", headers, body)
end
