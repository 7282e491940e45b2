// TForm1's scan handler on the do-nothing desktop: what it does to Edit1 and
// the clipboard, in order, and what the sender is answered, with no window
// system. The real desktops are driven end to end by the e2e suites.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "app/Unit1.h"
#include "platform/dummy/desktop.h"
#include "receiver/serve.h"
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

}  // namespace
}  // namespace quorvin
