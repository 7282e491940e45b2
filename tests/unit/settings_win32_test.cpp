// The settings file against what Windows has: file attributes and another
// program's handle on the file.
#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "settings/codec.h"
#include "settings/settings_file.h"
#include "tests/unit/settings_fixture.h"

namespace quorvin::settings {
namespace {

bool starts_with_create_failure(const std::optional<Text>& failure, const Text& path) {
    return failure && failure->starts_with(u"Cannot create file \"" + path + u"\". ") &&
           failure->size() > path.size() + 22;
}

TEST_F(SettingsFile, FileWithAnAttributeThatKeepsItIsNotReplaced) {
    // A move would replace any of them; writing in place refuses them all,
    // and so does the save, whoever runs it.
    const struct {
        const char* name;
        DWORD attribute;
    } cases[] = {
        {"read-only", FILE_ATTRIBUTE_READONLY},
        {"hidden", FILE_ATTRIBUTE_HIDDEN},
        {"system", FILE_ATTRIBUTE_SYSTEM},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write("1\r\nsecond line\r\n");
        ASSERT_TRUE(::SetFileAttributesW(path_.c_str(), c.attribute));
        const std::optional<Text> failure = failure_of([&] { save_option(path(), false); });
        EXPECT_TRUE(starts_with_create_failure(failure, path())) << (failure ? to_utf8(*failure) : "saved");
        EXPECT_EQ(content(), "1\r\nsecond line\r\n");
        EXPECT_TRUE(load_option(path())) << "the file can still be read";
        ASSERT_TRUE(::SetFileAttributesW(path_.c_str(), FILE_ATTRIBUTE_NORMAL));
    }
    EXPECT_EQ(names(), std::vector<std::string>{"vuq.ini"});
}

TEST_F(SettingsFile, FileOpenInAnotherProgramIsNotReplaced) {
    // However the other handle shares the file, the save wants it alone.
    const DWORD shares[] = {FILE_SHARE_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE};
    for (const DWORD share : shares) {
        SCOPED_TRACE(share);
        write("1\r\nsecond line\r\n");
        const HANDLE other = ::CreateFileW(path_.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                                           FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(other, INVALID_HANDLE_VALUE);
        const std::optional<Text> failure = failure_of([&] { save_option(path(), false); });
        ::CloseHandle(other);
        EXPECT_TRUE(starts_with_create_failure(failure, path())) << (failure ? to_utf8(*failure) : "saved");
        EXPECT_EQ(content(), "1\r\nsecond line\r\n");
    }
    save_option(path(), false);
    EXPECT_EQ(content(), "0\r\n");
    EXPECT_EQ(names(), std::vector<std::string>{"vuq.ini"});
}

TEST(SettingsDevice, DeviceIsWrittenInPlace) {
    // No file can take a device's place, and no new file can be made beside
    // one; the bytes go to the device itself.
    EXPECT_EQ(failure_of([] { save_option(u"\\\\.\\NUL", true); }), std::nullopt);
}

}  // namespace
}  // namespace quorvin::settings
