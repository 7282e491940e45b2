// TForm1's handlers on the do-nothing desktop, with no window system: what
// the scan handler does to Edit1 and the clipboard, in order, and what the
// sender is answered; where FormCreate places the window, and the option it
// restores; the settings file CheckBox1Click writes; the hint the network
// gives Edit1. The real desktops are driven end to end by the e2e suites.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "app/Unit1.h"
#include "app/error_text.h"
#include "platform/dummy/desktop.h"
#include "platform/files.h"
#include "receiver/serve.h"
#include "settings/codec.h"
#include "tests/support/memory_stream.h"

namespace quorvin {
namespace {

using std::chrono::milliseconds;

class FormTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The option's file, written when the box is ticked, kept out of
        // the build tree.
        settings_file = std::filesystem::temp_directory_path() /
                        ("quorvin_form_test_" +
                         std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + ".ini");
        form.cArquivoIni = settings_file.u16string();
        platform::dummy::take_steps();
    }
    void TearDown() override {
        platform::dummy::set_clipboard_failure(std::nullopt);
        std::error_code ignored;
        std::filesystem::remove(settings_file, ignored);
    }

    // The handler's run on a request with this query, as the server gives it.
    receiver::ResponseInfo handle(std::string_view query) {
        receiver::Request request;
        request.method = "GET";
        request.target = u"/?" + from_utf8(query);
        const receiver::RequestInfo info{"GET", receiver::request_parameters(request)};
        receiver::ResponseInfo response;
        form.IdHTTPServer1CommandGet(info, response);
        return response;
    }

    int argc = 0;
    platform::Application application{argc, nullptr};
    TForm1 form{application, 0};
    std::filesystem::path settings_file;
};

// Edit1 is cleared first, then shows the code; the clipboard gets it only
// with the box ticked, after Edit1. A request that is not a scan leaves
// Edit1 empty and the clipboard as it was.
TEST_F(FormTest, HandlerStepsInOrder) {
    const struct {
        const char* name;
        std::string query;
        bool ticked;
        std::vector<Text> steps;
        Text edit;  // Edit1's text after
        std::optional<Text> body;
    } cases[] = {
        {"scan", "vuq=true&linhadig=237", false, {u"edit: ", u"edit: 237"}, u"237", u"OK"},
        {"scan, ticked",
         "vuq=true&linhadig=237",
         true,
         {u"edit: ", u"edit: 237", u"clipboard: 237"},
         u"237",
         u"OK"},
        {"scan of nothing, ticked",
         "vuq=true&linhadig=",
         true,
         {u"edit: ", u"edit: ", u"clipboard: "},
         u"",
         u"OK"},
        {"not a scan", "vuq=TRUE&linhadig=5", false, {u"edit: "}, u"", std::nullopt},
        {"not a scan, ticked", "linhadig=5", true, {u"edit: "}, u"", std::nullopt},
    };
    for (const auto& c : cases) {
        form.CheckBox1.set_checked(c.ticked);
        form.Edit1.set_text(u"earlier code");
        platform::dummy::take_steps();
        const receiver::ResponseInfo response = handle(c.query);
        EXPECT_EQ(platform::dummy::take_steps(), c.steps) << c.name;
        EXPECT_EQ(response.content_text, c.body) << c.name;
        EXPECT_EQ(form.Edit1.text(), c.edit) << c.name;
    }
}

// A clipboard that cannot be opened fails the handler with the system's
// reason, after Edit1 shows the code; the sender is answered 500 with that
// message, through the same serve path as a socket's.
TEST_F(FormTest, ClipboardFailureBecomes500) {
    form.CheckBox1.set_checked(true);
    platform::dummy::set_clipboard_failure(u"Acesso negado");
    platform::dummy::take_steps();
    test_support::MemoryStream stream({{milliseconds(0), "GET /?vuq=true&linhadig=42 HTTP/1.1\r\n\r\n"}},
                                      milliseconds(1));
    receiver::serve_connection(stream, {},
                               [&](const receiver::RequestInfo& info, receiver::ResponseInfo& response) {
                                   form.IdHTTPServer1CommandGet(info, response);
                               });
    EXPECT_EQ(stream.written(),
              "HTTP/1.1 500 Internal Server Error\r\nConnection: close\r\nContent-Length: 36\r\n\r\n"
              "Cannot open clipboard: Acesso negado");
    EXPECT_EQ(platform::dummy::take_steps(), (std::vector<Text>{u"edit: ", u"edit: 42"}));
    EXPECT_EQ(form.Edit1.text(), u"42");

    // The next scan copies again once the clipboard is free.
    platform::dummy::set_clipboard_failure(std::nullopt);
    EXPECT_EQ(handle("vuq=true&linhadig=43").content_text, std::optional<Text>(u"OK"));
    EXPECT_EQ(platform::dummy::clipboard_text(), u"43");
}

constexpr std::uint32_t ip(unsigned a, unsigned b, unsigned c, unsigned d) {
    return a << 24 | b << 16 | c << 8 | d;
}

// Edit1's hint follows the network, and offers a second address only when
// the text with both fits in the room Edit1 leaves for it: its 425 pixels
// less 12 of frame and margins, 413, which on the do-nothing desktop (6
// pixels a character) is 68 characters. A network that gives the same hint
// again changes nothing.
TEST_F(FormTest, HintFollowsTheNetwork) {
    const Text port = from_latin1(std::to_string(form.IdHTTPServer1.port()));
    const Text one = u"Aguardando códigos em http://1.0.0.1:" + port + u"/";
    // Second addresses of each length from 7 to 15 characters.
    const struct {
        std::uint32_t address;
        Text text;
    } seconds[] = {
        {ip(2, 0, 0, 2), u"2.0.0.2"},
        {ip(2, 0, 0, 22), u"2.0.0.22"},
        {ip(2, 0, 0, 222), u"2.0.0.222"},
        {ip(2, 0, 22, 222), u"2.0.22.222"},
        {ip(2, 0, 222, 222), u"2.0.222.222"},
        {ip(2, 22, 222, 222), u"2.22.222.222"},
        {ip(2, 222, 222, 222), u"2.222.222.222"},
        {ip(22, 222, 222, 222), u"22.222.222.222"},
        {ip(222, 222, 222, 222), u"222.222.222.222"},
    };
    const auto two = [&](const Text& second) { return one + u" ou http://" + second + u":" + port + u"/"; };
    // The second address whose text with both is `length` characters long.
    const auto second_for = [&](std::size_t length) {
        for (const auto& second : seconds) {
            if (two(second.text).size() == length) return second;
        }
        ADD_FAILURE() << "no second address makes a text of " << length << " characters";
        return seconds[0];
    };
    const platform::net::Ipv4Interface first{ip(1, 0, 0, 1), 24, true, false, true};
    const auto with = [&](std::uint32_t second) {
        return std::vector<platform::net::Ipv4Interface>{first, {second, 24, true, false, false}};
    };
    const auto fits = second_for(68);
    const auto too_wide = second_for(69);

    const struct {
        const char* name;
        std::vector<platform::net::Ipv4Interface> interfaces;
        std::vector<Text> steps;
    } changes[] = {
        {"both fit", with(fits.address), {u"hint: " + two(fits.text)}},
        {"a character too wide for both", with(too_wide.address), {u"hint: " + one}},
        {"the same hint again", with(too_wide.address), {}},
        {"no network", {}, {u"hint: Aguardando códigos na porta " + port + u" (o computador está sem rede)"}},
    };
    for (const auto& change : changes) {
        platform::dummy::change_network(change.interfaces);
        EXPECT_EQ(platform::dummy::take_steps(), change.steps) << change.name;
    }
    EXPECT_EQ(form.Edit1.text(), u"") << "a hint is no text";
}

// FormCreate and CheckBox1Click with the settings file where the program
// keeps it, beside the executable: this test's own, which CMake gives a
// folder of its own. The file is removed before and after each test.
class FormCreateTest : public ::testing::Test {
protected:
    void SetUp() override {
        remove_settings();
        platform::dummy::take_steps();
    }
    void TearDown() override {
        remove_settings();
        platform::dummy::set_work_area(std::nullopt);
    }

    static Text settings_path() {
        return settings::settings_path(platform::files::executable_path(), platform::files::path_separator());
    }
    static void remove_settings() {
        std::error_code ignored;
        std::filesystem::remove(std::filesystem::path(settings_path()), ignored);
    }
    static void write_settings(const std::string& bytes) {
        std::ofstream(std::filesystem::path(settings_path()), std::ios::binary) << bytes;
    }
    // The file's bytes, or nullopt when there is none.
    static std::optional<std::string> settings_bytes() {
        std::ifstream file(std::filesystem::path(settings_path()), std::ios::binary);
        if (!file) return std::nullopt;
        return std::string(std::istreambuf_iterator<char>(file), {});
    }

    int argc = 0;
    platform::Application application{argc, nullptr};
};

// The window's outer bottom-right corner goes to the work area's width and
// height, not to its right and bottom edges: with the taskbar at the left
// or top, the window keeps the taskbar's distance from the right or bottom
// of the screen. The do-nothing desktop draws no frame, so the outer size
// is the client area's, 442 x 52.
TEST_F(FormCreateTest, PlacesTheWindowByTheWorkAreasSize) {
    const struct {
        const char* name;
        platform::Rect work_area;
        platform::Rect placed;
    } cases[] = {
        {"taskbar at the bottom", {0, 0, 1280, 760}, {838, 708, 442, 52}},
        {"taskbar at the left", {60, 0, 1220, 800}, {778, 748, 442, 52}},
        {"taskbar at the top", {0, 40, 1280, 760}, {838, 708, 442, 52}},
        {"taskbar at the right", {0, 0, 1200, 800}, {758, 748, 442, 52}},
    };
    for (const auto& c : cases) {
        platform::dummy::set_work_area(c.work_area);
        TForm1 form(application, 0);
        form.FormCreate();
        EXPECT_EQ(form.form.outer_rect(), c.placed) << c.name;
    }
}

// FormCreate ticks the box when the file holds "1", and that click writes
// the file again; any other content leaves the box unticked and the file as
// it was. From then on every change of the box, ticked or unticked, writes
// the file with the new state.
TEST_F(FormCreateTest, RestoresTheOptionAndSavesEveryChange) {
    const struct {
        const char* name;
        std::optional<std::string> file;  // before the start
        bool ticked;
        std::optional<std::string> file_after_start;
    } cases[] = {
        {"no file", std::nullopt, false, std::nullopt},
        {"off", "0\r\n", false, "0\r\n"},
        {"on", "1\r\n", true, "1\r\n"},
        {"on without a line break, written again", "1", true, "1\r\n"},
        {"another line", "2\r\n", false, "2\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        remove_settings();
        if (c.file) write_settings(*c.file);
        TForm1 form(application, 0);
        platform::dummy::take_steps();  // the hint of the PC's network
        run_guarded(application, [&] { form.FormCreate(); });
        EXPECT_EQ(form.cArquivoIni, settings_path());
        EXPECT_EQ(form.CheckBox1.checked(), c.ticked);
        EXPECT_EQ(settings_bytes(), c.file_after_start);
        for (const bool state : {!c.ticked, c.ticked, !c.ticked}) {
            form.CheckBox1.set_checked(state);
            EXPECT_EQ(settings_bytes(), std::optional<std::string>(state ? "1\r\n" : "0\r\n"))
                << (state ? "ticked" : "unticked");
        }
        EXPECT_EQ(platform::dummy::take_steps(), std::vector<Text>{}) << "no error box";
    }
}

// A file with no line fails the restore with the standard error box, after
// the window was placed; the box stays unticked and the file as it was.
TEST_F(FormCreateTest, AFileWithNoLineIsAnErrorBox) {
    write_settings("");
    TForm1 form(application, 0);
    platform::dummy::take_steps();  // the hint of the PC's network
    run_guarded(application, [&] { form.FormCreate(); });
    EXPECT_EQ(platform::dummy::take_steps(), std::vector<Text>{u"error box: List index out of bounds (0)"});
    EXPECT_EQ(form.form.outer_rect(), (platform::Rect{838, 708, 442, 52}));
    EXPECT_FALSE(form.CheckBox1.checked());
    EXPECT_EQ(settings_bytes(), std::optional<std::string>(""));
}

}  // namespace
}  // namespace quorvin
