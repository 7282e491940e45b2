// TForm1's answer to a change of the network, delivered through the
// do-nothing desktop's watch: Edit1's hint follows the list, a hint that
// cannot be made is skipped without ending anything, and the port is checked
// again at each change. The real watches are driven end to end by the e2e
// suites.
#include <gtest/gtest.h>

#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "app/Unit1.h"
#include "common/error.h"
#include "platform/dummy/desktop.h"
#include "tests/support/loopback.h"

namespace quorvin {
namespace {

using platform::net::Ipv4Interface;

constexpr std::uint32_t ip(unsigned a, unsigned b, unsigned c, unsigned d) {
    return a << 24 | b << 16 | c << 8 | d;
}

const Ipv4Interface loopback{ip(127, 0, 0, 1), 8, true, true, false};
const Ipv4Interface gateway{ip(192, 0, 2, 10), 24, true, false, true};
const Ipv4Interface other{ip(198, 51, 100, 7), 24, true, false, false};

// The form's port: one the system picks, unless VUQ_TEST_FORM_PORT names one
// (a run whose system is made to share that port).
std::uint16_t form_port() {
    const char* port = std::getenv("VUQ_TEST_FORM_PORT");
    return port != nullptr ? static_cast<std::uint16_t>(std::atoi(port)) : 0;
}

class NetworkChangeTest : public ::testing::Test {
protected:
    void SetUp() override { platform::dummy::take_steps(); }
    void TearDown() override { platform::dummy::set_font_failure(std::nullopt); }

    Text hint_step(const Text& addresses) const { return u"hint: Aguardando códigos em " + addresses; }
    Text url(const char* address) const {
        return u"http://" + from_latin1(address) + u":" +
               from_latin1(std::to_string(form.IdHTTPServer1.port())) + u"/";
    }

    int argc = 0;
    platform::Application application{argc, nullptr};
    TForm1 form{application, form_port()};
};

// Each step delivers a list, with the font failing or not, and names the
// hint steps the desktop records for it. Two addresses are measured (on
// this desktop they never fit together); one is shown unmeasured. A hint
// that could not be made is made at the next change.
TEST_F(NetworkChangeTest, HintFollowsEachDeliveredChange) {
    const Text no_network = u"hint: Aguardando códigos na porta " +
                            from_latin1(std::to_string(form.IdHTTPServer1.port())) +
                            u" (o computador está sem rede)";
    const struct {
        const char* name;
        std::vector<Ipv4Interface> interfaces;
        bool font_fails;
        std::vector<Text> steps;
    } steps[] = {
        {"an address", {loopback, other}, false, {hint_step(url("198.51.100.7"))}},
        {"the same list again", {loopback, other}, false, {}},
        {"a gateway beside it, to be measured, with no font", {loopback, other, gateway}, true, {}},
        {"the same list, with the font back",
         {loopback, other, gateway},
         false,
         {hint_step(url("192.0.2.10"))}},
        {"one address, never measured, with no font", {other}, true, {hint_step(url("198.51.100.7"))}},
        {"no network", {loopback}, false, {no_network}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        platform::dummy::set_font_failure(step.font_fails ? std::optional<Text>(u"Out of system resources")
                                                          : std::nullopt);
        ASSERT_TRUE(platform::dummy::change_network(step.interfaces));
        EXPECT_EQ(platform::dummy::take_steps(), step.steps);
        EXPECT_FALSE(form.form.closed());
        EXPECT_FALSE(form.fatal_failure());
    }
}

// The Error the program's end shows for a failure found while running.
Error failure_of(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const Error& error) {
        return error;
    } catch (const std::exception& error) {
        return Error("NotAnError", from_utf8(error.what()));
    }
}

// A program that binds 127.0.0.1 at the form's port after the form listens
// on 0.0.0.0 takes the scans sent to that address. Where the system lets it
// (Windows; Wine's server when made to share the port, as the e2e suite
// does), the next change of the network finds it: the form is closed, the
// hint is left as it was, and the failure is the bind's, as at start-up.
// Where the system refuses that bind (Linux), a change leaves the program
// running.
TEST_F(NetworkChangeTest, PortTakenAtAnAddressEndsTheRun) {
    const platform::net::Socket taker = test_support::listen_on_loopback(form.IdHTTPServer1.port());
    ASSERT_TRUE(platform::dummy::change_network({loopback, other}));
    if (!taker.valid()) {
        EXPECT_FALSE(form.form.closed());
        EXPECT_FALSE(form.fatal_failure());
        GTEST_SKIP() << "this system refuses a second listener on the port, so it cannot be taken";
    }
    EXPECT_EQ(platform::dummy::take_steps(), std::vector<Text>{});
    EXPECT_TRUE(form.form.closed());
    ASSERT_TRUE(form.fatal_failure());
    const Error failure = failure_of(form.fatal_failure());
    EXPECT_STREQ(failure.kind(), "BindError");
    EXPECT_EQ(failure.message(), u"Could not bind socket. Address and port are already in use.");

    // Later changes change nothing more.
    ASSERT_TRUE(platform::dummy::change_network({gateway}));
    EXPECT_EQ(platform::dummy::take_steps(), std::vector<Text>{});
}

}  // namespace
}  // namespace quorvin
