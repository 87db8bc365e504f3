// The certificate `make demo` gives its installation, made the same way
// for the tests that run the demo's steps: self-signed for
// mail.example.com and 127.0.0.1, the key in front of it in
// config/cert.pem, so that clients verify the server with cert.pem itself
// as their authority.
#pragma once

#include <string>

#include "testsupport/ToolOutput.h"

namespace corvane::testing {

// Writes the certificate into the configuration folder Config (with a
// trailing '/'); openssl's output when it fails, else empty.
inline std::string MakeDemoCertificate(const std::string& config) {
    int rc = -1;
    const std::string out = ToolOutput(
        "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=mail.example.com"
        " -addext subjectAltName=DNS:mail.example.com,IP:127.0.0.1 -keyout " +
            ShellQuote(config + "cert.key") + " -out " + ShellQuote(config + "cert.crt") +
            " 2>&1 && cat " + ShellQuote(config + "cert.key") + " " +
            ShellQuote(config + "cert.crt") + " > " + ShellQuote(config + "cert.pem") + " && rm " +
            ShellQuote(config + "cert.key") + " " + ShellQuote(config + "cert.crt"),
        &rc);
    return rc == 0 ? std::string() : "openssl failed: " + out;
}

}  // namespace corvane::testing
