-- For bench/run.sh: every request of wrk a form POST, whose body is the file
-- that VUQ_BENCH_BODY names.
local file = assert(io.open(os.getenv("VUQ_BENCH_BODY"), "rb"))
wrk.method = "POST"
wrk.body = file:read("*a")
wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"
file:close()
