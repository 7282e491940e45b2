// The Node reference server for bench/run.sh: Node's own http answering
// every request with 200 "OK" and Connection: close.   node node_server.js PORT
const http = require("http");
http.createServer((request, response) => {
  response.writeHead(200, { "Connection": "close", "Content-Length": 2 }).end("OK");
}).listen(Number(process.argv[2]), "127.0.0.1");
