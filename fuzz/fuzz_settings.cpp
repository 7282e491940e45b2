// The settings file's decoder on arbitrary bytes, read as the ANSI code page
// would be by two stand-in decoders (one byte per character, and UTF-8).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/error.h"
#include "fuzz/fuzz_check.h"
#include "settings/codec.h"

using namespace quorvin;
using namespace quorvin::settings;

namespace {

Text latin1(std::string_view bytes) {
    return from_latin1(bytes);
}
Text utf8(std::string_view bytes) {
    return from_utf8(bytes);
}

void check(std::string_view bytes, AnsiDecoder decode_ansi) {
    const Text text = decode_text(bytes, decode_ansi);
    FUZZ_CHECK(text.find(u'\0') == Text::npos);
    const std::optional<Text> line = first_line(text);
    FUZZ_CHECK(line.has_value() == !text.empty());
    if (line) FUZZ_CHECK(line->find_first_of(u"\r\n") == Text::npos);
    try {
        const bool on = decode_option(bytes, decode_ansi);
        FUZZ_CHECK(line.has_value());
        FUZZ_CHECK(on == (*line == u"1"));
    } catch (const Error& failure) {
        FUZZ_CHECK(!line.has_value());
        FUZZ_CHECK(failure.message() == u"List index out of bounds (0)");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    check(bytes, latin1);
    check(bytes, utf8);
    // Whatever the file held, what is written back reads as what was meant.
    for (const bool on : {false, true}) FUZZ_CHECK(decode_option(encode_option(on), latin1) == on);
    return 0;
}
