// The parameter list on arbitrary bytes: as a whole request (request line,
// headers, a form-encoded body), as a bare query text, and as a form body in
// each charset after a query.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "receiver/parameters.h"
#include "receiver/request.h"

using namespace quorvin;
using namespace quorvin::receiver;

namespace {

// What cutting at "&" must give, whatever the decoding does.
void check_split(std::u16string_view source) {
    const std::vector<Text> entries = split_parameters(source).texts();
    std::size_t expected = static_cast<std::size_t>(std::count(source.begin(), source.end(), u'&'));
    if (!source.empty() && source.back() != u'&') ++expected;
    FUZZ_CHECK(entries.size() == expected);
    std::size_t start = 0;
    for (const Text& entry : entries) {
        const std::size_t amp = source.find(u'&', start);
        const std::u16string_view piece =
            source.substr(start, amp == std::u16string_view::npos ? amp : amp - start);
        // Decoding never grows a piece, and leaves a piece without "%" or "+" as it was.
        FUZZ_CHECK(entry.size() <= piece.size());
        if (piece.find_first_of(u"%+") == std::u16string_view::npos) FUZZ_CHECK(entry == piece);
        FUZZ_CHECK(entry == decode_component(piece));
        start = amp + 1;
    }
}

// A form body's list is decoded from its bytes: it must be the list of its
// text (read in its charset), "&" and the query, decoded as text.
void check_body_as_text(std::string_view body, std::string_view charset, std::u16string_view query) {
    Request request;
    request.method = "POST";
    request.target = u"/?" + Text(query);
    request.headers.push_back(
        {"Content-Type", "application/x-www-form-urlencoded; charset=" + std::string(charset)});
    request.body = std::string(body);
    Text source = decode_form_body(body, charset);
    if (!body.empty() && !query.empty()) source.push_back(u'&');
    source += query;
    FUZZ_CHECK(request_parameters(request) == split_parameters(source));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    Request request;
    if (read_request(bytes, request) == ReadStatus::complete) {
        const ParameterList params = request_parameters(request);
        // Without a body to put first, the list is the query's alone.
        if (request.header("Content-Type") == nullptr) {
            const std::size_t question = request.target.find(u'?');
            const std::u16string_view query = question == Text::npos
                                                  ? std::u16string_view{}
                                                  : std::u16string_view(request.target).substr(question + 1);
            FUZZ_CHECK(params == split_parameters(query));
        }
    }

    check_split(from_latin1(bytes));
    check_split(from_utf8(bytes));

    // The bytes as a body, after a query of their first line.
    const std::size_t line_end = std::min(bytes.find('\n'), bytes.size());
    const Text query = from_utf8(bytes.substr(0, line_end));
    for (const std::string_view charset : {"iso-8859-1", "utf-8", "windows-1252"}) {
        check_body_as_text(bytes, charset, {});
        check_body_as_text(bytes.substr(std::min(line_end + 1, bytes.size())), charset, query);
    }
    return 0;
}
