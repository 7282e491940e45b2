// The settings file against what only a POSIX system makes: pipes, device
// nodes, symbolic links, a file size limit and another user.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "settings/codec.h"
#include "settings/settings_file.h"
#include "tests/unit/settings_fixture.h"

namespace quorvin::settings {
namespace {

namespace fs = std::filesystem;

Text reason(int code) {
    return from_utf8(std::strerror(code));
}

Text open_failure(const fs::path& path, int code) {
    return u"Cannot open file \"" + path.u16string() + u"\". " + reason(code);
}

Text create_failure(const fs::path& path, int code) {
    return u"Cannot create file \"" + path.u16string() + u"\". " + reason(code);
}

// A descriptor the test holds, closed at the end of its scope.
class Held {
public:
    explicit Held(int fd) : fd_(fd) {}
    ~Held() {
        if (fd_ >= 0) ::close(fd_);
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

TEST_F(SettingsFile, NotARegularFileIsRefusedWithoutWaiting) {
    // Each case makes something at the settings path. The loads return at
    // once: an open that waited for a pipe's writer, or a read of a device
    // that never ends, would hold the test until its time-out.
    const fs::path fifo = directory_ / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    const struct {
        const char* name;
        fs::path target;  // what the settings path is a link to; none: the pipe itself
    } cases[] = {
        {"a pipe without a writer", {}},
        {"a link to a pipe", fifo},
        {"a link to /dev/zero", "/dev/zero"},
        {"a link to /dev/urandom", "/dev/urandom"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(path_);
        if (c.target.empty()) {
            ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0) << std::strerror(errno);
        } else {
            fs::create_symlink(c.target, path_);
        }
        EXPECT_EQ(failure_of([&] { load_option(path()); }), open_failure(path_, ENOTSUP));
    }

    // A pipe with a writer that has filled it: refused the same way, and
    // nothing of it is read.
    fs::remove(path_);
    ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
    const Held both_ends(::open(path_.c_str(), O_RDWR | O_NONBLOCK));
    ASSERT_GE(both_ends.get(), 0);
    const std::string flood(4096, '1');
    while (::write(both_ends.get(), flood.data(), flood.size()) > 0) {
    }
    EXPECT_EQ(failure_of([&] { load_option(path()); }), open_failure(path_, ENOTSUP));
    char first = 0;
    EXPECT_EQ(::read(both_ends.get(), &first, 1), 1) << "the load took bytes out of the pipe";
}

TEST_F(SettingsFile, SaveToAPipeNeverWaits) {
    ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
    // Nobody reads it: an open for writing would wait, so the save fails.
    EXPECT_EQ(failure_of([&] { save_option(path(), true); }), create_failure(path_, ENXIO));

    // Somebody reads it: the bytes go into the pipe, which stays a pipe.
    const Held reader(::open(path_.c_str(), O_RDONLY | O_NONBLOCK));
    ASSERT_GE(reader.get(), 0);
    save_option(path(), true);
    char bytes[8] = {};
    EXPECT_EQ(std::string(bytes, static_cast<std::size_t>(::read(reader.get(), bytes, sizeof bytes))),
              "1\r\n");
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(path_)));
}

TEST_F(SettingsFile, DeviceNodeIsWrittenInPlaceNeverReplaced) {
    // A null device of the test's own, so that a save which replaced it
    // harms no device of the system.
    if (::mknod(path_.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) != 0) {
        GTEST_SKIP() << "cannot make a device node here: " << std::strerror(errno);
    }
    EXPECT_EQ(failure_of([&] { load_option(path()); }), open_failure(path_, ENOTSUP));
    save_option(path(), true);
    EXPECT_TRUE(fs::is_character_file(fs::symlink_status(path_))) << "the device node was replaced";
    EXPECT_EQ(names(), std::vector<std::string>{"vuq.ini"});
}

TEST_F(SettingsFile, SymbolicLinkIsFollowedAndStays) {
    const fs::path elsewhere = directory_ / "elsewhere";
    fs::create_directory(elsewhere);
    const fs::path target = elsewhere / "settings";
    const struct {
        const char* name;
        std::vector<fs::path> links;  // from the settings path on, each to the next, the last to the target
    } cases[] = {
        {"an absolute link", {target}},
        {"a relative link", {"elsewhere/settings"}},
        {"a link to a link", {"middle", target}},
        {"a link to a relative link in another folder", {elsewhere / "middle", "settings"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(path_);
        fs::remove(directory_ / "middle");
        fs::remove(elsewhere / "middle");
        fs::path link = path_;
        for (const fs::path& next : c.links) {
            fs::create_symlink(next, link);
            link = next.is_absolute() ? next : link.parent_path() / next;
        }
        std::ofstream(target, std::ios::binary) << "1";
        EXPECT_TRUE(load_option(path()));
        save_option(path(), false);
        EXPECT_EQ(fs::read_symlink(path_), c.links.front()) << "the link itself was replaced";
        EXPECT_EQ(content(), "0\r\n");
        EXPECT_EQ(fs::file_size(target), 3u);
    }

    // A link to nothing: the save makes the file it leads to.
    fs::remove(target);
    save_option(path(), true);
    EXPECT_TRUE(fs::is_symlink(path_));
    EXPECT_TRUE(load_option(path()));

    // A loop of links: nothing to load, and nothing can be saved.
    fs::remove(path_);
    fs::create_symlink("loop", path_);
    fs::create_symlink("vuq.ini", directory_ / "loop");
    EXPECT_FALSE(load_option(path()));
    EXPECT_EQ(failure_of([&] { save_option(path(), true); }), create_failure(path_, ELOOP));
}

TEST_F(SettingsFile, WriteCutShortLeavesTheOldContent) {
    // The system takes one byte of any file and refuses the rest, as a full
    // disk does: the save fails, and the old content stays whole.
    write("1\r\nsecond line\r\n");
    const std::string before = content();
    rlimit old_limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit one_byte = old_limit;
    one_byte.rlim_cur = 1;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &one_byte), 0);
    const std::optional<Text> failure = failure_of([&] { save_option(path(), false); });
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);

    EXPECT_EQ(failure, Text(stream_write_error));
    EXPECT_EQ(content(), before);
    EXPECT_EQ(names(), std::vector<std::string>{"vuq.ini"}) << "the new file was left behind";
    EXPECT_TRUE(load_option(path()));
}

TEST_F(SettingsFile, ReplacementKeepsThePermissions) {
    write("1");
    fs::permissions(path_, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    save_option(path(), false);
    EXPECT_EQ(fs::status(path_).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(content(), "0\r\n");
}

// What another user sees: the save runs in a child process as that user.
class SettingsFileOfAnotherUser : public SettingsFile {
protected:
    static constexpr uid_t unprivileged = 65534;

    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "only root can run a save as another user";
        SettingsFile::SetUp();
    }

    // The failure text of a save of `on` as the unprivileged user; empty when
    // it succeeded.
    std::string save_as_unprivileged(bool on) {
        int pipe_ends[2];
        EXPECT_EQ(::pipe(pipe_ends), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(pipe_ends[0]);
            if (::setresgid(unprivileged, unprivileged, unprivileged) != 0 ||
                ::setresuid(unprivileged, unprivileged, unprivileged) != 0) {
                ::_exit(2);
            }
            const std::string text = to_utf8(failure_of([&] { save_option(path(), on); }).value_or(u""));
            const bool sent =
                ::write(pipe_ends[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
            ::_exit(sent ? 0 : 3);
        }
        ::close(pipe_ends[1]);
        std::string text;
        char buffer[512];
        for (ssize_t count; (count = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;) {
            text.append(buffer, static_cast<std::size_t>(count));
        }
        ::close(pipe_ends[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child failed: " << status;
        return text;
    }
};

TEST_F(SettingsFileOfAnotherUser, WhatItMayNotWriteStaysAsItWas) {
    const auto all = fs::perms::all;
    const auto read_only = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    const auto owner_only = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec;
    const struct {
        const char* name;
        fs::perms file;
        fs::perms folder;
        bool saved;
    } cases[] = {
        // The folder would let a new file take the old one's place; the
        // file's own permission refuses it all the same.
        {"a read-only file in a folder anyone may write", read_only, all, false},
        // The file may be written, but no new file may be made beside it.
        {"a file anyone may write in a folder only root may", all, owner_only, false},
        {"a file and a folder anyone may write", all, all, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write("1\r\nsecond line\r\n");
        fs::permissions(path_, c.file);
        fs::permissions(directory_, c.folder);
        const std::string failure = save_as_unprivileged(false);
        fs::permissions(directory_, fs::perms::owner_all);
        if (c.saved) {
            EXPECT_EQ(failure, "");
            EXPECT_EQ(content(), "0\r\n");
        } else {
            EXPECT_EQ(failure, to_utf8(create_failure(path_, EACCES)));
            EXPECT_EQ(content(), "1\r\nsecond line\r\n");
        }
        EXPECT_EQ(names(), std::vector<std::string>{"vuq.ini"});
    }
}

}  // namespace
}  // namespace quorvin::settings
