// The cost of a form body's parameter list: reads a body from standard input
// and builds the list of a POST carrying it ROUNDS times, then prints the
// time per body and per byte. Under `valgrind --tool=callgrind` or
// `perf stat`, it tells the instructions and cycles per byte.
//
//   python3 bench/probe.py form-body 65536 | vuq_parameters_cost [ROUNDS] [CHARSET]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <string>

#include "receiver/parameters.h"

using namespace quorvin::receiver;

int main(int argc, char** argv) {
    const long rounds = argc > 1 ? std::atol(argv[1]) : 1000;
    const std::string charset = argc > 2 ? argv[2] : "";
    Request request;
    request.method = "POST";
    request.target = u"/";
    request.headers.push_back(
        {"Content-Type",
         "application/x-www-form-urlencoded" + (charset.empty() ? std::string() : "; charset=" + charset)});
    request.body.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());

    std::size_t entries = 0;
    const auto began = std::chrono::steady_clock::now();
    for (long i = 0; i < rounds; ++i) entries += request_parameters(request).size();
    const double ns =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - began).count();
    std::printf("%zu bytes, %ld rounds, %zu entries each: %.0f ns a body, %.3f ns a byte\n",
                request.body.size(), rounds, rounds > 0 ? entries / static_cast<std::size_t>(rounds) : 0,
                ns / static_cast<double>(rounds),
                ns / static_cast<double>(rounds) / static_cast<double>(request.body.size()));
    return 0;
}
