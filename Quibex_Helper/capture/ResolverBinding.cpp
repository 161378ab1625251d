#include "ResolverBinding.hpp"

#include "system/host/FileDescriptor.hpp"

#include <cstdlib>
#include <fcntl.h>
#include <string_view>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quibex::capture {

namespace {

constexpr std::string_view settings = "# Written by quibex --all-traffic: lookups go to the capture.\n"
                                      "nameserver 127.0.0.1\n"
                                      "options edns0 trust-ad\n";

bool writeAll(int descriptor) {
    return ::write(descriptor, settings.data(), settings.size()) == static_cast<ssize_t>(settings.size());
}

} // namespace

void bindResolverSettings() {
    struct stat status {};
    // A fresh tmpfs hides resolved's folder, and both usual targets of /etc/resolv.conf are then
    // recreated with the capture's settings.
    if (::stat("/run/systemd/resolve", &status) == 0 && S_ISDIR(status.st_mode) &&
        ::mount("quibex-capture", "/run/systemd/resolve", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") == 0) {
        // /etc/resolv.conf is usually a link to one of these.
        for (const char* file :
             {"/run/systemd/resolve/stub-resolv.conf", "/run/systemd/resolve/resolv.conf"}) {
            const FileDescriptor written(::open(file, O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
            if (written)
                writeAll(written.get());
        }
    }
    char name[] = "/tmp/quibex-capture-resolv-XXXXXX";
    const FileDescriptor file(::mkostemp(name, O_CLOEXEC));
    if (!file)
        return;
    ::fchmod(file.get(), 0644);
    if (writeAll(file.get()))
        ::mount(name, "/etc/resolv.conf", nullptr, MS_BIND, nullptr);
    // The bound file stays while the mount holds it.
    ::unlink(name);
}

} // namespace quibex::capture
