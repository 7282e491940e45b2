#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "platform/files.h"
#include "settings/codec.h"
#include "settings/settings_file.h"
#include "tests/unit/settings_fixture.h"

namespace quorvin::settings {
namespace {

using namespace std::string_literals;

// A stand-in for the ANSI code page: ISO-8859-1, except that byte B9 reads
// as "1", so a case can tell whether the decoder was used at all.
Text fake_ansi(std::string_view bytes) {
    Text text = from_latin1(bytes);
    for (char16_t& c : text) {
        if (c == 0xB9) c = u'1';
    }
    return text;
}

const Text list_index_error = u"List index out of bounds (0)";

TEST(SettingsCodec, DecodeOption) {
    enum Outcome { off, on, no_line };
    const struct {
        const char* name;
        std::string bytes;
        Outcome expected;
    } cases[] = {
        // A mark and the text after it stay side by side.
        // clang-format off
        {"1 without a line break", "1", on},
        {"1 CR LF", "1\r\n", on},
        {"1 lone LF", "1\n", on},
        {"1 lone CR", "1\r", on},
        {"further lines ignored", "1\r\n0\r\ntrue\n", on},
        {"empty first line (CR LF)", "\r\n1", off},
        {"empty first line (LF)", "\n1", off},
        {"empty first line (CR)", "\r1", off},
        {"LF CR is two breaks", "\n\r1", off},
        {"0", "0\r\n", off},
        {"trailing blank", "1 ", off},
        {"leading blank", " 1", off},
        {"leading zero", "01", off},
        {"true", "true", off},
        {"text ends at a null", "1\0" "0"s, on},
        {"null before the line", "\0" "1"s, no_line},
        {"empty", "", no_line},
        {"UTF-8 mark only", "\xEF\xBB\xBF", no_line},
        {"UTF-16 LE mark only", "\xFF\xFE", no_line},
        {"UTF-16 BE mark only", "\xFE\xFF", no_line},
        {"UTF-8 mark and 1", "\xEF\xBB\xBF" "1", on},
        {"UTF-8 mark, 1, CR LF", "\xEF\xBB\xBF" "1\r\n", on},
        {"UTF-8 mark skips the ANSI decoder", "\xEF\xBB\xBF\xB9", off},
        {"UTF-16 LE 1", "\xFF\xFE" "1\0"s, on},
        {"UTF-16 LE 1 CR LF", "\xFF\xFE" "1\0\r\0\n\0"s, on},
        {"UTF-16 LE 0", "\xFF\xFE" "0\0"s, off},
        {"UTF-16 BE 1", "\xFE\xFF" "\0" "1"s, on},
        {"UTF-16 BE 1 LF", "\xFE\xFF" "\0" "1\0\n"s, on},
        {"UTF-16 LE bytes under a BE mark", "\xFE\xFF" "1\0"s, off},
        {"UTF-16 odd last byte dropped", "\xFF\xFE" "1\0\n"s, on},
        {"UTF-16 a single odd byte", "\xFF\xFE" "1", no_line},
        {"UTF-16 null ends the text", "\xFF\xFE" "1\0\0\0" "2\0"s, on},
        {"no mark: ANSI decoder", "\xB9", on},
        {"no mark: ANSI decoder, then CR LF", "\xB9\r\n", on},
        {"UTF-8 without a mark is ANSI", "\xC2\xB9", off},
        // clang-format on
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.expected == no_line) {
            EXPECT_EQ(failure_of([&] { decode_option(c.bytes, fake_ansi); }), list_index_error);
        } else {
            EXPECT_EQ(decode_option(c.bytes, fake_ansi), c.expected == on);
        }
    }
}

TEST(SettingsCodec, FirstLine) {
    const struct {
        Text text;
        std::optional<Text> expected;
    } cases[] = {
        {u"", std::nullopt},   {u"\r\n", u""},        {u"abc", u"abc"},         {u"abc\r\ndef", u"abc"},
        {u"abc\ndef", u"abc"}, {u"abc\rdef", u"abc"}, {u" a b \r\n", u" a b "},
    };
    for (const auto& c : cases) EXPECT_EQ(first_line(c.text), c.expected) << to_utf8(c.text);
}

TEST(SettingsCodec, EncodeIsThreeBytesWithoutMark) {
    EXPECT_EQ(encode_option(true), "\x31\x0D\x0A");
    EXPECT_EQ(encode_option(false), "\x30\x0D\x0A");
    for (const bool on : {true, false}) EXPECT_EQ(decode_option(encode_option(on), fake_ansi), on);
}

TEST(SettingsCodec, SettingsPathIsBesideTheExecutable) {
    EXPECT_EQ(settings_path(u"C:\\Program Files\\Q\\vuq.exe", u'\\'), u"C:\\Program Files\\Q\\vuq.ini");
    EXPECT_EQ(settings_path(u"C:\\vuq.exe", u'\\'), u"C:\\vuq.ini");
    EXPECT_EQ(settings_path(u"/opt/q/vuq", u'/'), u"/opt/q/vuq.ini");
    EXPECT_EQ(settings_path(u"/vuq", u'/'), u"/vuq.ini");
}

TEST(SettingsCodec, FailureTexts) {
    const struct {
        Text reason;
        Text trimmed;
    } cases[] = {
        {u"Access is denied.\r\n", u"Access is denied"},
        {u"Permission denied", u"Permission denied"},
        {u"Done. . \t\n.", u"Done"},
        {u"v1.2 is in use", u"v1.2 is in use"},
        {u" . \r\n", u""},
        {u"", u""},
    };
    for (const auto& c : cases) EXPECT_EQ(trim_reason(c.reason), c.trimmed) << to_utf8(c.reason);

    EXPECT_EQ(create_failure_message(u"C:\\q\\vuq.ini", u"Access is denied.\r\n"),
              u"Cannot create file \"C:\\q\\vuq.ini\". Access is denied");
    // Only the create text trims; the open text keeps the reason whole.
    EXPECT_EQ(open_failure_message(u"C:\\q\\vuq.ini", u"The file is in use.\r\n"),
              u"Cannot open file \"C:\\q\\vuq.ini\". The file is in use.\r\n");
}

TEST_F(SettingsFile, NothingThereLeavesTheOptionOffAndWritesNothing) {
    EXPECT_FALSE(load_option(path()));
    EXPECT_FALSE(std::filesystem::exists(path_));

    std::filesystem::create_directory(path_);
    EXPECT_FALSE(load_option(path()));
    EXPECT_TRUE(std::filesystem::is_directory(path_));
}

TEST_F(SettingsFile, RoundTripReplacesTheWholeFile) {
    write("1");
    EXPECT_TRUE(load_option(path()));

    write("1\r\nsecond line\r\nthird line\r\n");
    save_option(path(), false);
    EXPECT_EQ(content(), "0\r\n");
    EXPECT_FALSE(load_option(path()));

    save_option(path(), true);
    EXPECT_EQ(content(), "1\r\n");
    EXPECT_TRUE(load_option(path()));

    write("");
    EXPECT_EQ(failure_of([&] { load_option(path()); }), list_index_error);
}

TEST_F(SettingsFile, CannotCreateInAMissingDirectory) {
    const Text missing = (directory_ / "absent" / "vuq.ini").u16string();
    const std::optional<Text> message = failure_of([&] { save_option(missing, true); });
    const Text prefix = u"Cannot create file \"" + missing + u"\". ";
    ASSERT_TRUE(message);
    ASSERT_TRUE(message->starts_with(prefix)) << to_utf8(*message);
    const Text reason = message->substr(prefix.size());
    EXPECT_FALSE(reason.empty());
    EXPECT_EQ(trim_reason(reason), reason) << "the reason keeps no trailing period or line break";
}

TEST(SettingsAnsi, SystemDecoderKeepsAsciiAndNulls) {
    // The null stays for decode_text to cut at; ASCII is the same in every
    // code page the system may use.
    EXPECT_EQ(platform::files::decode_ansi("1\r\n\0x"s), u"1\r\n\0x"s);
    EXPECT_EQ(platform::files::decode_ansi(""), u"");
}

TEST_F(SettingsFile, WriteThatStopsShort) {
    // A device that takes the open but refuses every byte; Linux has one.
    const std::filesystem::path full = "/dev/full";
    if (!std::filesystem::exists(full)) GTEST_SKIP() << "no /dev/full here";
    EXPECT_EQ(failure_of([&] { save_option(full.u16string(), true); }), Text(stream_write_error));
}

TEST_F(SettingsFile, ReadOnlyFileCannotBeReplaced) {
    write("1");
    namespace fs = std::filesystem;
    fs::permissions(path_, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    if (std::ofstream(path_, std::ios::app).is_open()) {
        GTEST_SKIP() << "this user may write read-only files (root on Linux, also under Wine)";
    }
    const std::optional<Text> message = failure_of([&] { save_option(path(), false); });
    ASSERT_TRUE(message);
    EXPECT_TRUE(message->starts_with(u"Cannot create file \"" + path() + u"\". ")) << to_utf8(*message);
    EXPECT_EQ(content(), "1");
    EXPECT_TRUE(load_option(path())) << "reading a read-only file works";
}

TEST_F(SettingsFile, OnlyTheStartOfAHugeFileIsRead) {
    constexpr std::size_t limit = 64 * 1024;
    const std::string rest(5 * limit, 'x');
    const struct {
        const char* name;
        std::string bytes;
        bool on;
    } cases[] = {
        {"1 CR LF, then more than the limit", "1\r\n" + rest, true},
        {"UTF-16 LE 1 LF, then more than the limit",
         "\xFF\xFE"
         "1\0\n\0"s +
             rest,
         true},
        {"0 CR LF, then more than the limit", "0\r\n" + rest, false},
        {"a first line of 1s longer than the limit", std::string(2 * limit, '1'), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write(c.bytes);
        EXPECT_EQ(load_option(path()), c.on);
    }

    // The platform's read hands out the start, and no more.
    write(rest);
    const platform::files::ReadResult read = platform::files::read_file_start(path(), limit);
    ASSERT_TRUE(read.ok) << to_utf8(read.reason);
    EXPECT_EQ(read.bytes, rest.substr(0, limit));
    const platform::files::ReadResult whole = platform::files::read_file_start(path(), 2 * rest.size());
    EXPECT_TRUE(whole.ok && whole.bytes == rest) << "a file shorter than the limit is read whole";
}

TEST_F(SettingsFile, SaveLeavesNothingElseInTheFolder) {
    // Over a file of other content, over its own, and where none was.
    write("1\r\nsecond line\r\n");
    for (const bool on : {false, true, true}) {
        save_option(path(), on);
        EXPECT_EQ(content(), encode_option(on));
    }
    std::filesystem::remove(path_);
    save_option(path(), false);
    EXPECT_EQ(content(), "0\r\n");
    EXPECT_EQ(names(), std::vector<std::string>{"vuq.ini"});
}

TEST(SettingsDevice, NotAFileIsRefusedForReading) {
    // The null device on each system: it reads as empty, so only the refusal
    // tells it from an empty file. (Saves to a device are tried on a device
    // of the test's own, where the system allows one.)
    const Text device = platform::files::path_separator() == u'/' ? u"/dev/null" : u"\\\\.\\NUL";
    const platform::files::ReadResult read = platform::files::read_file_start(device, 64);
    EXPECT_FALSE(read.ok) << "a device is read as a file";
    EXPECT_FALSE(read.reason.empty());
}

}  // namespace
}  // namespace quorvin::settings
