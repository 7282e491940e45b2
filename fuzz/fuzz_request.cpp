// The request reader on arbitrary bytes, whole and as the server feeds it:
// the bytes arrive in chunks, the head reader takes them one after another,
// and once the head is whole the body (Content-Length or chunked) is
// decoded chunk by chunk, stopping at the first answer that is not
// "partial". Both ways must end with the same status and the same request,
// body included.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "fuzz/splitter.h"
#include "receiver/request.h"

using namespace quorvin::receiver;

namespace {

bool same_request(const Request& a, const Request& b) {
    if (a.method != b.method || a.target != b.target || a.version != b.version || a.body != b.body ||
        a.framing != b.framing || a.content_length != b.content_length ||
        a.expects_continue != b.expects_continue)
        return false;
    if (a.headers.size() != b.headers.size()) return false;
    for (std::size_t i = 0; i < a.headers.size(); ++i) {
        if (a.headers[i].name != b.headers[i].name || a.headers[i].value != b.headers[i].value) return false;
    }
    return true;
}

void check(std::string_view bytes, const Limits& limits) {
    Request whole;
    const ReadStatus whole_status = read_request(bytes, whole, limits);

    if (whole_status == ReadStatus::complete) {
        FUZZ_CHECK(whole.method.find(' ') == std::string::npos);
        FUZZ_CHECK(whole.body.size() <= limits.body);
        FUZZ_CHECK(whole.headers.size() <= limits.header_lines);
    }

    // The head as the server reads it, in pieces.
    Splitter splitter(bytes);
    HeadReader head(limits);
    Request piece;
    ReadStatus status = ReadStatus::partial;
    std::size_t arrived = 0, head_size = 0;
    while (arrived < bytes.size() && status == ReadStatus::partial) {
        const std::size_t size = splitter.next(bytes.size() - arrived);
        status = head.take(bytes.substr(arrived, size), piece, head_size);
        arrived += size;
    }
    if (status == ReadStatus::complete) {
        FUZZ_CHECK(head_size <= arrived);
        BodyReader body(piece, limits);
        std::string content;
        std::string* keep = piece.has_form_body() ? &content : nullptr;
        std::size_t used = 0, consumed = 0;
        status = body.read(bytes.substr(head_size, arrived - head_size), used, keep);
        consumed += used;
        while (arrived < bytes.size() && status == ReadStatus::partial) {
            const std::size_t size = splitter.next(bytes.size() - arrived);
            status = body.read(bytes.substr(arrived, size), used, keep);
            FUZZ_CHECK(used <= size);
            consumed += used;
            arrived += size;
        }
        FUZZ_CHECK(head_size + consumed <= bytes.size());
        FUZZ_CHECK(content.size() <= limits.body);
        piece.body = std::move(content);
    }
    FUZZ_CHECK(status == whole_status);
    if (status == ReadStatus::complete) FUZZ_CHECK(same_request(piece, whole));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    check(bytes, Limits{});
    // Small limits, so that short inputs reach every refusal too.
    Limits small;
    small.request_line = 48;
    small.header_block = 96;
    small.header_lines = 4;
    small.body = 32;
    small.chunk_line = 16;
    check(bytes, small);
    return 0;
}
