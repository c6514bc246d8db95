-- As report.lua, for a client that takes gzip-compressed answers.
wrk.headers["Accept-Encoding"] = "gzip"
dofile(os.getenv("BENCH_WRK_DIR") .. "/report.lua")
