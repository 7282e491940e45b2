// The serve path on arbitrary sender bytes, through a connection in memory:
// once with the bytes arriving whole, and once in random pieces, at times
// that sometimes pass the idle or request limit. In pieces, the answer
// (without the interim "100 Continue", which depends on where the head ends)
// is the answer to the whole bytes, or none when a limit closed the
// connection first; every answer is a whole HTTP/1.1 answer, half-closed
// after; a foreign sender never reaches the handler; and no connection
// outlives the request time and the drain's limit.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/splitter.h"
#include "receiver/scan.h"
#include "receiver/serve.h"
#include "tests/support/memory_stream.h"

using namespace quorvin;
using namespace quorvin::receiver;
using std::chrono::milliseconds;
using test_support::MemoryStream;

namespace {

const std::string_view interim = "HTTP/1.1 100 Continue\r\n\r\n";

struct Outcome {
    std::string answer;  // without the interim answer
    std::vector<std::vector<Text>> handled;
};

Outcome serve(MemoryStream& stream, const ConnectionLimits& limits) {
    Outcome outcome;
    serve_connection(stream, limits, [&](const RequestInfo& request, ResponseInfo& response) {
        outcome.handled.push_back(request.params.texts());
        if (scanned_code(request.params)) response.content_text = u"OK";
    });
    std::string_view written = stream.written();
    if (written.starts_with(interim)) written.remove_prefix(interim.size());
    FUZZ_CHECK(!written.starts_with(interim));
    outcome.answer = written;
    if (!written.empty()) {
        FUZZ_CHECK(written.starts_with("HTTP/1.1 "));
        FUZZ_CHECK(written.find("\r\n\r\n") != std::string_view::npos);
        FUZZ_CHECK(stream.half_closed_at().has_value());
    }
    FUZZ_CHECK(outcome.handled.size() <= 1);
    FUZZ_CHECK(stream.elapsed() <= milliseconds(limits.request_timeout_ms + limits.drain_limit_ms));
    return outcome;
}

void check(std::string_view bytes, const ConnectionLimits& limits) {
    Splitter splitter(bytes);
    const bool foreign = (splitter.draw() & 7) == 0;
    const std::optional<std::uint32_t> peer = foreign ? 0xCB007109u : 0x7F000001u;

    MemoryStream whole_stream({{milliseconds(0), std::string(bytes)}}, milliseconds(1), peer);
    const Outcome whole = serve(whole_stream, limits);
    if (foreign) FUZZ_CHECK(whole.handled.empty());

    std::vector<MemoryStream::Piece> pieces;
    milliseconds at{0};
    bool late = false;  // a gap that a limit may end the connection in
    for (std::size_t offset = 0; offset < bytes.size();) {
        const std::size_t size = splitter.next(bytes.size() - offset);
        pieces.push_back({at, std::string(bytes.substr(offset, size))});
        offset += size;
        const std::uint64_t gap = splitter.draw();
        if ((gap & 15) == 0) {
            at += milliseconds(gap >> 4 & 0x3FFF);  // up to 16 s
            late = true;
        }
    }
    MemoryStream piece_stream(std::move(pieces), at + milliseconds(1), peer);
    const Outcome piecewise = serve(piece_stream, limits);
    if (late && piecewise.answer.empty()) return;
    FUZZ_CHECK(piecewise.answer == whole.answer);
    FUZZ_CHECK(piecewise.handled == whole.handled);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    check(bytes, ConnectionLimits{});
    // With the PC's names, so that a Host is also matched against them.
    ConnectionLimits named;
    named.own_host_names = {"recepcao-pc", "RECEPCAO-PC.lan"};
    check(bytes, named);
    // Small limits, so that short inputs reach every refusal too.
    ConnectionLimits small;
    small.request.request_line = 48;
    small.request.header_block = 96;
    small.request.header_lines = 4;
    small.request.body = 32;
    small.request.chunk_line = 16;
    check(bytes, small);
    return 0;
}
