-- GET /api/search with a query drawn at random: words of the seed's titles,
-- pairs of them, substrings and misspellings.
dofile(os.getenv("BENCH_WRK_DIR") .. "/report.lua")

local queries = {
  "slow", "query", "invoice payment", "databse", "notificaton", "permission role",
  "crash after login", "drag drop", "expor", "custmer account", "cache memory",
  "search filter sort", "relese", "dialog button", "email", "tabel row",
}

function init(args)
  math.randomseed(os.time() + tonumber(tostring({}):match("0x(%x+)"), 16))
end

function request()
  local query = queries[math.random(1, #queries)]:gsub(" ", "+")
  return wrk.format("GET", "/api/search?q=" .. query .. "&limit=20")
end
