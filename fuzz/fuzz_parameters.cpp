// The parameter list on arbitrary bytes: as a whole request (request line,
// headers, a form-encoded body), and as a bare query text.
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
    return 0;
}
