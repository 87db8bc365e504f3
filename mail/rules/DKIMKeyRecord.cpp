#include "mail/rules/DKIMKeyRecord.h"

#include "crypto/bignum/RSAKey.h"

namespace corvane {

std::string BuildDKIMKeyRecord(std::string_view privateKey) {
    TRSAKey key;
    if (!ReadRSAPrivateKey(privateKey, key, true, true)) return std::string();
    // The PEM text of the public half without its marker lines and breaks.
    const std::string pem = WriteRSAPublicKey(key, {}, true);
    std::string body;
    for (std::size_t pos = 0; pos < pem.size();) {
        std::size_t end = pem.find('\n', pos);
        if (end == std::string::npos) end = pem.size();
        std::string_view line(pem.data() + pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.substr(0, 5) != "-----") body += line;
        pos = end + 1;
    }
    const std::string record = "v=DKIM1; k=rsa; n=" + std::to_string(key.KeyBits) + "; p=" + body;
    ClearRSAKey(key);
    return body.empty() ? std::string() : record;
}

}  // namespace corvane
