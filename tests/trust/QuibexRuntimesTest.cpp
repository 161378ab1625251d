// The quibex command with the runtimes that read neither proxy variables nor the usual CA variables by
// themselves: each is run directly (it must not reach the site through the proxy, nor trust it), through
// the command (through the proxy, trusting Quibex's root) and with another root in the helper's folder
// (through the proxy, refused).

#include "QuibexCommandFixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quibex::testing {
namespace {

namespace fs = std::filesystem;

// One client under test: name labels the trace and the skip report, installed decides whether the
// client is tried at all, package is only printed when it is skipped, and fetch builds the words
// that make it print the body of a URL.
struct Runtime {
    std::string name;
    // Whether it is installed, and if not, which package brings it.
    std::function<bool()> installed;
    // May name several packages separated by spaces, as the Perl entry does; it only appears in
    // the "skipped" line.
    std::string package;
    // The command that fetches a URL and prints the body.
    std::function<std::vector<std::string>(const std::string& url)> fetch;
};

// The words with the program's absolute path first, as runProgram takes them.
std::vector<std::string> resolved(std::vector<std::string> words) {
    // words must not be empty. When program finds nothing for the first word, that word stays as
    // given.
    if (const auto path = program(words[0]))
        words[0] = *path;
    return words;
}

// True only when program finds the first word and the run, limited to 60 seconds, exits with
// status 0. The installed checks use it to test that a module or extension loads, not only that
// the program exists.
bool runs(const std::vector<std::string>& words) {
    return program(words[0]) && runProgram(resolved(words), std::chrono::seconds(60)).status == 0;
}

class QuibexRuntimes : public QuibexCommandTest {
protected:
    // How many requests for `path` the secure site answered, asked for by path or by whole URL.
    std::size_t served(const std::string& path) const {
        // Each log line that starts with "served " adds 1 when it matches either form, since the
        // comparison's bool counts as 0 or 1. For example, "/direct-1" is counted whether the site
        // logged the bare path or the URL from secureUrl.
        std::size_t count = 0;
        for (const std::string& line : secureSite.lines("served "))
            count += line == "served " + path || line == "served " + secureUrl(path);
        return count;
    }

    // Writes the text into the test's home folder and returns its path. Each call to runtimes()
    // writes the files again, overwriting them.
    fs::path script(const std::string& name, const std::string& text) const {
        const fs::path file = home.path() / name;
        writeFile(file, text);
        return file;
    }

    std::vector<Runtime> runtimes() const {
        // Passed inline with -c, so sys.argv[0] is "-c" and the URL that follows the script text
        // is sys.argv[1].
        const std::string aiohttp = "import asyncio, sys, aiohttp\n"
                                    "async def main():\n"
                                    "    async with aiohttp.ClientSession() as session:\n"
                                    "        async with session.get(sys.argv[1]) as response:\n"
                                    "            print(await response.text())\n"
                                    "asyncio.run(main())\n";
        const fs::path streams = script("streams.php", "<?php echo file_get_contents($argv[1]);\n");
        // On failure the script prints curl's error and exits 3, so a refused handshake shows as a
        // non-zero status with the reason in the output.
        const fs::path curl = script("curl.php", "<?php $c = curl_init($argv[1]);\n"
                                                 "curl_setopt($c, CURLOPT_RETURNTRANSFER, true);\n"
                                                 "$body = curl_exec($c);\n"
                                                 "if ($body === false) { echo curl_error($c); exit(3); }\n"
                                                 "echo $body;\n");
        // Run as a single source file with "java Fetch.java". It fetches twice, once with
        // HttpClient and once with HttpURLConnection on the same URL plus "?again". The second
        // request logs "/through-1?again", which served("/through-1") does not count, so exactly
        // one is expected.
        const fs::path java = script(
            "Fetch.java", "import java.net.URI; import java.net.http.*;\n"
                          "public class Fetch { public static void main(String[] a) throws Exception {\n"
                          "  var c = HttpClient.newHttpClient();\n"
                          "  var r = c.send(HttpRequest.newBuilder(URI.create(a[0])).build(),"
                          " HttpResponse.BodyHandlers.ofString());\n"
                          "  System.out.println(r.body());\n"
                          "  var u = (java.net.HttpURLConnection) URI.create(a[0] + \"?again\").toURL()"
                          ".openConnection();\n"
                          "  System.out.println(new String(u.getInputStream().readAllBytes()));\n"
                          "} }\n");
        return {
            {"wget", [] { return program("wget").has_value(); }, "wget",
             [](const std::string& url) {
                 return std::vector<std::string>{"wget", "-q", "-O", "-", url};
             }},
            {"Python aiohttp",
             [] {
                 // Probes the same /usr/bin/python3 that fetch runs, not whichever python3 comes
                 // first on PATH.
                 return runs({"/usr/bin/python3", "-c", "import aiohttp"});
             },
             "python3-aiohttp",
             // Debian's Python, where python3-aiohttp is installed, whatever python3 leads PATH.
             [aiohttp](const std::string& url) {
                 return std::vector<std::string>{"/usr/bin/python3", "-c", aiohttp, url};
             }},
            {"PHP file_get_contents", [] { return program("php").has_value(); }, "php-cli",
             [streams](const std::string& url) {
                 return std::vector<std::string>{"php", streams.string(), url};
             }},
            {"PHP curl",
             [] {
                 // The php -r snippet exits 0 only when curl_init exists, so a php without the
                 // curl extension counts as not installed.
                 return runs({"php", "-r", "exit(function_exists('curl_init') ? 0 : 1);"});
             },
             "php-curl",
             [curl](const std::string& url) {
                 return std::vector<std::string>{"php", curl.string(), url};
             }},
            {"Perl LWP",
             [] {
                 // Both modules must load; fetch itself, like the PHP curl script, exits 3 and
                 // prints the status line when the request fails.
                 return runs({"perl", "-MLWP::UserAgent", "-MLWP::Protocol::https", "-e", "1"});
             },
             "libwww-perl liblwp-protocol-https-perl",
             [](const std::string& url) {
                 return std::vector<std::string>{
                     "perl", "-MLWP::UserAgent", "-e",
                     "my $r = LWP::UserAgent->new->get(shift); print $r->is_success ? $r->decoded_content : "
                     "$r->status_line; exit($r->is_success ? 0 : 3)",
                     url};
             }},
            {"Java", [] { return program("java").has_value() && program("keytool").has_value(); },
             "default-jdk-headless",
             [java](const std::string& url) {
                 return std::vector<std::string>{"java", java.string(), url};
             }},
        };
    }
};

// run gives each runtime its own paths, such as "/direct-2" and "/through-2", so the served counts
// never include requests from an earlier runtime.
TEST_F(QuibexRuntimes, EachRuntimeGoesThroughTheProxyAndTrustsOnlyQuibexsRoot) {
    int run = 0;
    std::vector<std::string> skipped;
    for (const Runtime& runtime : runtimes()) {
        SCOPED_TRACE(runtime.name);
        // A missing runtime is recorded and skipped rather than failing the test; the list is
        // printed after the loop.
        if (!runtime.installed()) {
            skipped.push_back(runtime.name + " (" + runtime.package + ")");
            continue;
        }
        // The trailing space keeps one port from matching a longer one, so port 443 does not match
        // a line for 4430.
        const std::string tunnel = "CONNECT localhost:" + std::to_string(secureSite.port()) + " ";
        // Counted afresh for each runtime, because earlier runtimes have already added their own
        // CONNECT lines.
        const std::size_t before = proxy.lines(tunnel).size();

        const std::string direct = "/direct-" + std::to_string(++run);
        // The exit status is ignored. Only the site's log and the proxy's log tell whether the
        // direct run reached the site or used the proxy.
        runProgram(resolved(runtime.fetch(secureUrl(direct))), std::chrono::seconds(60));
        EXPECT_EQ(0u, served(direct)) << "trusted without the command";
        EXPECT_EQ(before, proxy.lines(tunnel).size()) << "proxied without the command";

        const std::string through = "/through-" + std::to_string(run);
        const ProgramResult result = quibex(runtime.fetch(secureUrl(through)));
        EXPECT_EQ(0, result.status) << result.output << result.error;
        EXPECT_THAT(result.output, ::testing::HasSubstr("site says hello")) << result.error;
        // PHP's streams ask for the whole URL inside the tunnel too; a server takes either form.
        EXPECT_EQ(1u, eventually([&] { return served(through); }, 1u));
        // proxied is the count after this runtime's tunnel; the refused run must then add at least
        // one more line.
        const std::size_t proxied = eventually([&] { return proxy.lines(tunnel).size(); }, before + 1);
        EXPECT_LT(before, proxied);

        // With another root in the helper's folder, the runtime still opens a tunnel through the
        // proxy but must reject the certificate, so the site logs nothing for "/refused-N".
        fs::copy_file(otherRoot.certificate(), helperFolder() / "quibex-ca.pem",
                      fs::copy_options::overwrite_existing);
        const std::string refused = "/refused-" + std::to_string(run);
        quibex(runtime.fetch(secureUrl(refused)));
        EXPECT_EQ(0u, served(refused)) << "trusted another root";
        EXPECT_LT(proxied, eventually([&] { return proxy.lines(tunnel).size(); }, proxied + 1));
        // Quibex's root is put back before the next runtime, which would otherwise meet the other
        // root. EXPECT failures do not leave the loop, so this line runs for each installed
        // runtime.
        fs::copy_file(quibexRoot.certificate(), helperFolder() / "quibex-ca.pem",
                      fs::copy_options::overwrite_existing);
    }
    // Printed on standard output, so skipped runtimes stay visible even though the test passes.
    for (const std::string& name : skipped)
        std::cout << "skipped " << name << ": not installed\n";
}

} // namespace
} // namespace quibex::testing
