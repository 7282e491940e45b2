// Forced into every file of the fuzz build (see the fuzz preset). clang 14
// with libstdc++ 12 leaves <source_location> empty, because that header needs
// __builtin_source_location, which only later clang versions have. This gives
// std::source_location from the older builtins (__builtin_LINE and friends)
// so that common/error.h compiles unchanged; newer compilers skip it.
#pragma once

#include <cstdint>
#include <source_location>

#if !defined(__cpp_lib_source_location)
namespace std {
struct source_location {
    static constexpr source_location current(std::uint_least32_t line = __builtin_LINE(),
                                             std::uint_least32_t column = __builtin_COLUMN(),
                                             const char* file = __builtin_FILE(),
                                             const char* function = __builtin_FUNCTION()) noexcept {
        source_location where;
        where.line_ = line;
        where.column_ = column;
        where.file_ = file;
        where.function_ = function;
        return where;
    }
    constexpr std::uint_least32_t line() const noexcept { return line_; }
    constexpr std::uint_least32_t column() const noexcept { return column_; }
    constexpr const char* file_name() const noexcept { return file_; }
    constexpr const char* function_name() const noexcept { return function_; }

private:
    std::uint_least32_t line_ = 0;
    std::uint_least32_t column_ = 0;
    const char* file_ = "";
    const char* function_ = "";
};
}  // namespace std
#endif
