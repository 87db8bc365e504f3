// The connection information of mailadm's remote option turned into the
// URL of the remote server: "user,password,host[:port][,ssl]" or a URL
// (anything holding "://"), given on the command line, read from a file, or
// typed at a prompt.
//
// The user name and the password are percent-encoded in full ('/', ':' and
// '@' included), so that no password can move the credentials to another
// host. A user name given without a password gets its password from a
// password file or from a prompt that does not echo, so that it need not
// stand on the command line.
#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <string_view>

namespace corvane {

// Field Index (0-based) of Info split at every ','; '' when missing.
std::string GetInfoField(std::string_view info, std::int32_t index);

// Whether Info names a user but no password: in the field form a non-empty
// field 0 and an empty field 1; in the URL form user information without
// ':'.
bool RemoteInfoLacksPassword(std::string_view info);

// The server URL of Info. A text holding "://" is the URL unchanged, or,
// when its user information has no password and Password is given, the
// URL with ':' and the encoded password put after the user name.
// Otherwise: encoded field 0, ':', encoded field 1 (Password instead when
// field 1 is empty and Password is given), '@', field 2; "https://" in
// front when field 3 is not empty, else no scheme (the transport adds
// "http://"). Encoding writes every byte except A-Z, a-z, 0-9, '-', '.'
// and '_' as '%' and two upper-case hex digits.
std::string BuildRemoteURL(std::string_view info, const std::string* password = nullptr);

// Where the connection information and a missing password come from.
struct TRemoteInfoSources {
    std::istream* In = nullptr;   // the prompts' answers
    std::ostream* Out = nullptr;  // the prompts
    std::string PasswordFile;     // a file whose first line is the password
    bool InIsTerminal = false;    // turn echo off while the password is typed
};

// The connection information as given by the remote option: an empty Info
// asks for it ("Enter the connection information (admin,pass,server): "
// and one line read); Info holding "://" is taken as it is; Info without
// ',' names a file whose content is the information (its final line end
// dropped; '' when it cannot be read).
std::string ResolveRemoteInfo(std::string_view info, const TRemoteInfoSources& sources);

// The password for a user named without one: the first line of the
// password file when one is named (Error set and '' when it cannot be
// read), else the answer to the prompt "Password: ", read with echo off
// when the input is a terminal.
std::string ReadRemotePassword(const TRemoteInfoSources& sources, std::string* error = nullptr);

}  // namespace corvane
