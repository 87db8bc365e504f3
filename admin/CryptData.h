// Small data ciphers of the server administration object for front ends:
// the DES coding of SyncML clients and the HTTP digest authorization header.
// They always work on the local machine.
#pragma once

#include <string>
#include <string_view>

namespace corvane {

// Method "SYNCML-DES": with Encrypt, Data padded to whole 8-byte blocks (1 to
// 8 bytes, each holding the pad length) and enciphered with DES in ECB mode
// under the MD5 digest of Key, answered as base64; without, the base64 Data
// deciphered and, when the result is at least 8 bytes long and its last byte
// is below 9, that many bytes cut from its end.
// Method "DIGEST-MD5": the value of an HTTP Digest Authorization header for
// the challenge Data (name=value items separated by ';') and the client
// values of Key (items user, pass, uri, command, nc, cnonce, algorithm of a
// URL query separated by '&'); Encrypt is not used.
// Any other method answers ''.
std::string CryptData(std::string_view method, std::string_view key, std::string_view data,
                      bool encrypt);

}  // namespace corvane
