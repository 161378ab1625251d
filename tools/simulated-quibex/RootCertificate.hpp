#pragma once

#include "StateFolder.hpp"

#include <string>

namespace quibex {

// The simulated app's root certificate authority, "Quibex Root CA": an RSA 2048 key and a
// self-signed X.509 v3 certificate (basicConstraints CA:TRUE and keyUsage keyCertSign, both critical,
// SHA-256, ten years). Generated once and kept in the state folder as "root-ca.pem" with its key in
// "root-ca-key.pem" (mode 0600), so the helper sees the same certificate after a restart.
struct RootCertificate {
    std::string pem;
    bool created = false;

    static constexpr const char* certificateFile = "root-ca.pem";
    static constexpr const char* keyFile = "root-ca-key.pem";

    // Loads the stored certificate when it parses, otherwise generates and stores a new one.
    // Throws std::runtime_error with OpenSSL's reason, or std::system_error for the files.
    static RootCertificate loadOrCreate(const StateFolder& folder);
};

} // namespace quibex
