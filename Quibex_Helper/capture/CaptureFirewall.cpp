/*
 * Installs one nftables table in whichever network namespace the calling process is in. Its output
 * NAT chain lets traffic carrying `insideMark` through untouched, redirects UDP port 53 to local
 * port 53 and redirects every other TCP connection to the listener port. The rules go to
 * libnftables as one text buffer with output and errors buffered, and standard error points at
 * /dev/null only while they run. A failure therefore surfaces as a single CaptureRefused built
 * from the first line of the error buffer.
 */
#include "CaptureFirewall.hpp"

#include "CaptureRefused.hpp"

#include <fcntl.h>
#include <memory>
#include <nftables/libnftables.h>
#include <string>
#include <unistd.h>

namespace quibex::capture {

void redirectEverythingTo(std::uint16_t listenerPort) {
    const std::unique_ptr<nft_ctx, decltype(&nft_ctx_free)> context(nft_ctx_new(NFT_CTX_DEFAULT),
                                                                    nft_ctx_free);
    if (!context)
        throw CaptureRefused("couldn't start nftables for the capture's firewall");
    nft_ctx_buffer_output(context.get());
    nft_ctx_buffer_error(context.get());
    // The mark rule comes first, so marked connections leave the chain before either redirect
    // applies; an `inet` table covers IPv4 and IPv6 with one set of rules.
    const std::string rules = "table inet quibex_capture {\n"
                              "  chain output {\n"
                              "    type nat hook output priority -100; policy accept;\n"
                              "    meta mark " +
                              std::to_string(insideMark) +
                              " return\n"
                              "    udp dport 53 redirect to :53\n"
                              "    meta l4proto tcp redirect to :" +
                              std::to_string(listenerPort) +
                              "\n"
                              "  }\n"
                              "}\n";
    // libnftables writes some of its errors straight to standard error; the one line below says it all.
    const int savedErrors = ::dup(STDERR_FILENO);
    // If /dev/null can't be opened, standard error is left as it is and the run still goes ahead.
    const int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (nowhere >= 0) {
        ::dup2(nowhere, STDERR_FILENO);
        ::close(nowhere);
    }
    const int result = nft_run_cmd_from_buffer(context.get(), rules.c_str());
    // Restored before anything is thrown, so errors after this point reach the real standard error
    // again.
    if (savedErrors >= 0) {
        ::dup2(savedErrors, STDERR_FILENO);
        ::close(savedErrors);
    }
    if (result != 0) {
        std::string problem = nft_ctx_get_error_buffer(context.get());
        // Only the first line of the error text is kept, since the message must stay one line.
        if (const auto end = problem.find('\n'); end != std::string::npos)
            problem.resize(end);
        throw CaptureRefused("the capture's firewall couldn't be set up (" + problem +
                             "); enable nftables with NAT and redirect in the kernel (CONFIG_NF_TABLES, "
                             "CONFIG_NFT_NAT, CONFIG_NFT_REDIR) and let user namespaces use it");
    }
}

} // namespace quibex::capture
