#pragma once

#include <dirent.h>
#include <sched.h>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace quibex::test {

// Keeps every thread of the process (the kit's network thread too) on one core while it lives, so
// that a thread waking another usually gives up the core to it at once: races between "handed the
// result over" and "still touching the other side" then show on every run instead of rarely.
class OneCore {
public:
    OneCore() {
        cpu_set_t current;
        CPU_ZERO(&current);
        if (::sched_getaffinity(0, sizeof current, &current) != 0) {
            return;
        }
        m_previous = current;
        int first = 0;
        while (first < CPU_SETSIZE && !CPU_ISSET(first, &current)) {
            ++first;
        }
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        for (const pid_t thread : threads()) {
            ::sched_setaffinity(thread, sizeof one, &one);
        }
    }
    ~OneCore() {
        for (const pid_t thread : threads()) {
            ::sched_setaffinity(thread, sizeof m_previous, &m_previous);
        }
    }
    OneCore(const OneCore&) = delete;
    OneCore& operator=(const OneCore&) = delete;

private:
    static std::vector<pid_t> threads() {
        std::vector<pid_t> ids;
        if (DIR* dir = ::opendir("/proc/self/task")) {
            while (const dirent* entry = ::readdir(dir)) {
                if (entry->d_name[0] != '.') {
                    ids.push_back(static_cast<pid_t>(std::stoi(entry->d_name)));
                }
            }
            ::closedir(dir);
        }
        return ids;
    }

    cpu_set_t m_previous{};
};

} // namespace quibex::test
