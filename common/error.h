// The one kind of failure the program raises: a message that the user (or a
// sender, in a 500 answer) sees as it stands, and a kind name for the start-up
// "Application Error" box.
#pragma once

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <string>

#include "common/text.h"

namespace quorvin {

// Where in the source a failure was raised: its line. Filled in at the call
// site by the compiler's built-in, which g++, clang and MSVC all provide (and
// which, unlike std::source_location, clang 14 with libstdc++ 12 has too).
struct CodePosition {
    std::uint32_t line = 0;
    static constexpr CodePosition here(std::uint32_t line = __builtin_LINE()) { return {line}; }
};

class Error : public std::exception {
public:
    // `kind` names the failure, as a class name would ("BindError"); it must
    // be a string literal. The code position is the source line of the place
    // that raised it.
    Error(const char* kind, Text message, CodePosition where = CodePosition::here());

    const char* kind() const noexcept { return kind_; }
    const Text& message() const noexcept { return message_; }
    std::uint32_t code_position() const noexcept { return code_position_; }
    const char* what() const noexcept override { return what_.c_str(); }

private:
    const char* kind_;
    Text message_;
    std::string what_;  // the message in UTF-8, for debuggers and logs of the test tools
    std::uint32_t code_position_;
};

// Builds a text from a pattern with "%s" slots filled in order; used for the
// platform's fixed message texts ("Cannot open file \"%s\". %s").
Text format_message(std::u16string_view pattern, std::initializer_list<std::u16string_view> values);

}  // namespace quorvin
