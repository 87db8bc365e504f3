#include "admin/CryptData.h"

#include "crypto/auth/HttpDigest.h"
#include "crypto/cipher/DES.h"
#include "crypto/hash/StringDigests.h"
#include "platform/codec/Base64.h"
#include "platform/mime/HeaderFields.h"
#include "platform/mime/HtmlText.h"

namespace corvane {
namespace {

std::string SyncMLDES(std::string_view key, std::string_view data, bool encrypt) {
    TCipher_1DES cipher;
    cipher.SetMode(cmECB);
    // DES takes the first 8 of the digest's 16 bytes; the cipher cuts the
    // over-long key itself.
    const std::string digest = GetMD5Digest(key, false);
    cipher.Init(digest.data(), static_cast<std::int32_t>(digest.size()), nullptr);
    if (encrypt) {
        std::string plain(data);
        const std::size_t pad = 8 - plain.size() % 8;
        plain.append(pad, static_cast<char>(pad));
        return Base64Encode(cipher.EncodeString(plain));
    }
    std::string plain = cipher.DecodeString(Base64Decode(data));
    if (plain.size() >= 8) {
        const auto last = static_cast<unsigned char>(plain.back());
        if (last < 9) plain.resize(plain.size() - last);
    }
    return plain;
}

std::string DigestHeader(std::string_view key, std::string_view data) {
    const auto challenge = [&](std::string_view name) {
        return GetHeaderParam(name, data, ';', true);
    };
    const auto client = [&](std::string_view name) {
        return GetOrSetUrlParam(name, key, '&', false, {}, false);
    };
    const std::string nonce = challenge("nonce"), opaque = challenge("opaque"),
                      realm = challenge("realm"), qop = challenge("qop");
    const std::string user = client("user"), pass = client("pass"), uri = client("uri"),
                      command = client("command"), nc = client("nc"), cnonce = client("cnonce"),
                      algorithm = client("algorithm");
    const std::string response =
        CalcDigestResponse(pass, user, realm, nonce, cnonce, nc, qop, uri, algorithm, command);
    return "Digest username=\"" + user + "\",realm=\"" + realm + "\",nonce=\"" + nonce +
           "\",cnonce=\"" + cnonce + "\",nc=" + nc + ",qop=" + qop + ",algorithm=" + algorithm +
           ",uri=\"" + uri + "\",response=\"" + response + "\",opaque=\"" + opaque + "\"";
}

}  // namespace

std::string CryptData(std::string_view method, std::string_view key, std::string_view data,
                      bool encrypt) {
    if (method == "SYNCML-DES") return SyncMLDES(key, data, encrypt);
    if (method == "DIGEST-MD5") return DigestHeader(key, data);
    return std::string();
}

}  // namespace corvane
