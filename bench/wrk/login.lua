-- POST /api/login with the benchmark's user and its password.
dofile(os.getenv("BENCH_WRK_DIR") .. "/report.lua")

wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
wrk.body = string.format('{"login":"%s","password":"%s"}', os.getenv("BENCH_LOGIN"),
  os.getenv("BENCH_PASSWORD"))
