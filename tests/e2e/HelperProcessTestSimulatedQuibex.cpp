// The whole demo on a Linux desktop: the simulated Quibex app serves the PAC file it announces and
// carries the routed requests through its proxy; the built helper points the desktop's setting at it;
// a program that follows the setting (libproxy's answer, then a real request) reaches the proxy.

#include "harness/HelperProcessFixture.hpp"
#include "support/LibproxyQuery.hpp"
#include "support/PacServer.hpp"

#include <csignal>

namespace quibex::testing {
namespace {

class SimulatedQuibexDesktopTest : public HelperProcessTest {
protected:
    SimulatedQuibexDesktopTest() { home.useLinuxDesktop(false); }
};

TEST_F(SimulatedQuibexDesktopTest, ARequestToARoutedHostArrivesAtTheSimulatedQuibexProxy) {
    // The routed site: a plain file server on the loopback, reached by the name "localhost", which
    // GNOME leaves out of every proxy unless the user's ignore list says otherwise.
    runDesktopTool(DesktopFlavour::gnome, home.path(),
                   {"/usr/bin/gsettings", "set", "org.gnome.system.proxy", "ignore-hosts", "[]"});
    PacServer site(home.path() / "site", "the routed site's answer\n");
    const std::string siteURL = "http://localhost:" + std::to_string(site.port()) + "/proxy.pac";

    ChildProcess app({SIMULATED_QUIBEX_EXECUTABLE, "--port", "0", "--proxy-port", "0", "--auto-allow", "--state",
                      (home.path() / "quibex-state").string()});
    const auto listening = app.waitForLine(
        [](const std::string& line) { return line.starts_with("Listening on 127.0.0.1:"); }, patience);
    ASSERT_TRUE(listening) << app.errorText();
    home.setCorePort(static_cast<std::uint16_t>(std::stoi(app.line(*listening).substr(23))));
    const std::string servingPrefix = "Serving the PAC file at ";
    const auto serving = app.waitForLine(
        [&](const std::string& line) { return line.starts_with(servingPrefix); }, patience);
    ASSERT_TRUE(serving) << app.errorText();
    const std::string servingLine = app.line(*serving);
    const std::string proxyAddress = "http://" + servingLine.substr(servingLine.rfind(' ') + 1);

    startHelper();
    ASSERT_TRUE(app.waitForLine([](const std::string& line) { return line.find("targets") != std::string::npos; },
                                patience))
        << helper->errorText();
    app.writeLine("route localhost");

    ASSERT_TRUE(within([&] { return libproxyAnswer(DesktopFlavour::gnome, home.path(), siteURL) == proxyAddress; }))
        << helper->errorText();
    EXPECT_EQ("direct://", libproxyAnswer(DesktopFlavour::gnome, home.path(), "http://elsewhere.example.org/"));

    // A program that follows the desktop's answer sends the request through the proxy.
    const ProgramResult fetched = runProgram(
        {"/usr/bin/python3", "-c",
         "import sys, urllib.request\n"
         "opener = urllib.request.build_opener(urllib.request.ProxyHandler({'http': sys.argv[1]}))\n"
         "sys.stdout.write(opener.open(sys.argv[2], timeout=20).read().decode())\n",
         proxyAddress, siteURL},
        std::chrono::seconds(30));
    EXPECT_EQ(0, fetched.status) << fetched.error;
    EXPECT_EQ("the routed site's answer\n", fetched.output);
    EXPECT_TRUE(app.waitForLine([&](const std::string& line) { return line == "Proxy: GET " + siteURL; }, patience))
        << "the request never reached the simulated Quibex proxy";

    EXPECT_EQ(0, stopHelper(SIGTERM));
    EXPECT_EQ("direct://", libproxyAnswer(DesktopFlavour::gnome, home.path(), siteURL));
    app.writeLine("quit");
    EXPECT_EQ(0, app.waitForExit(patience));
}

} // namespace
} // namespace quibex::testing
