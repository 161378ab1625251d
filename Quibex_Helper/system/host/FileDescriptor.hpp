#pragma once
// Owns one open file descriptor and closes it when it goes. Move-only; -1 means none.

#include <utility>

namespace quibex {

class FileDescriptor {
public:
    explicit FileDescriptor(int descriptor = -1) : m_descriptor(descriptor) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(FileDescriptor&& other) noexcept : m_descriptor(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return m_descriptor; }
    explicit operator bool() const { return m_descriptor >= 0; }
    // Gives the descriptor up without closing it.
    int release() { return std::exchange(m_descriptor, -1); }
    // Closes the held descriptor (errors are ignored: nothing can be done about them) and takes `descriptor`.
    void reset(int descriptor = -1);

private:
    int m_descriptor;
};

} // namespace quibex
