/*
 * Routes a text request by its path to a handler, which picks the operation from the action and
 * answers in text. The two certificate handlers keep nothing between calls: they load their list
 * from disk at the start of a request, and an id is a position in that list, counted from 1. Ids
 * therefore shift after a deletion, and a caller has to list again before using one. "0" is the
 * refusal answer and also the first character of a list answer, so a refusal reads like an empty
 * list.
 */
#include "admin/ManageConfig.h"

#include <sys/stat.h>

#include "core/CertificateLists.h"
#include "core/LogUnit.h"
#include "core/ServerPaths.h"
#include "core/ServerRoutines.h"
#include "mail/rules/DKIMKeyRecord.h"
#include "platform/mime/HtmlText.h"
#include "platform/os/WholeFile.h"
#include "platform/rtl/SysDateTime.h"
#include "platform/text/DateUtils.h"
#include "platform/text/NumberUtils.h"

namespace corvane {
namespace {

constexpr std::string_view kServerCertificates = "system/certificates/server certificates";
constexpr std::string_view kCACertificates = "system/certificates/ca certificates";
constexpr std::string_view kDKIM = "management/domain/dkim";

std::string Param(std::string_view params, std::string_view name) {
    return GetOrSetUrlParam(name, params, '&', false, {}, false);
}

// In this pattern mm is the month and nn the minute, so the text has 16 characters, as in
// "2030-01-31 08:05".
std::string Expiration(std::int32_t unixTime) {
    return FormatDateTime("yyyy-mm-dd hh:nn", UnixTimeToDateTime(unixTime));
}

std::string CertListFile() {
    return ConfigFolder() + "cert.dat";
}

// A server certificate file must hold a certificate before it is listed.
// Such files usually carry the private key too: they are narrowed to the
// owner when others could read them.
bool AcceptServerCertificate(std::string_view file) {
    // The part before the first ';' names the file: "a.pem;b" gives "a.pem". Without a ';' find
    // returns npos and the whole text is kept.
    const std::string resolved = ResolveCertificateFile(file.substr(0, file.find(';')));
    TCertInfo info{};
    if (!GetCertInfo(resolved, info, false, false)) {
        WriteLog(0, ltError, "SYSTEM",
                 "Certificate file " + resolved + " holds no readable certificate", 1);
        return false;
    }
    // The marker starts at PRIVATE so that it also matches headers with a key type in front, such
    // as "RSA PRIVATE KEY-----".
    if (LoadFileToString(resolved).find("PRIVATE KEY-----") != std::string::npos) {
        struct stat st {};
        // 077 are the group and other bits; masking with 07700 clears them and keeps the owner's,
        // so 0644 becomes 0600. A chmod that fails is logged and the certificate is still
        // accepted.
        if (::stat(resolved.c_str(), &st) == 0 && (st.st_mode & 077) != 0 &&
            ::chmod(resolved.c_str(), st.st_mode & 07700) != 0)
            WriteLog(0, ltError, "SYSTEM", "Cannot restrict the private key file " + resolved, 1);
    }
    return true;
}

std::string ServerCertificates(std::string_view action, std::string_view params) {
    TIPObjectList list;
    LoadCertificateList(CertListFile(), list, "Default");
    if (action == "list") {
        // The status character runs straight into the first entry: "0id=1&ip=Default&...".
        std::string out = "0";
        for (std::size_t i = 0; i < list.size(); ++i) {
            const TIPObject& e = *list[i];
            const std::string_view cert = e.CertificateFile.view();
            AddQueryParam(out, "id", std::to_string(i + 1));
            AddQueryParam(out, "ip", e.IP.view());
            AddQueryParam(out, "cert", cert.substr(0, cert.find(';')));
            AddQueryParam(out, "cn", e.Info.CommonName.view());
            AddQueryParam(out, "issuer", e.Info.Issuer.view());
            AddQueryParam(out, "expiration", Expiration(e.Info.ValidUntil));
            AddQueryParam(out, "subject", e.Info.Subject.view());
            AddQueryParam(out, "bits", std::to_string(e.Info.KeyBits));
            AddQueryParam(out, "fingerprint", e.Info.Fingerprint.view());
            out += "\r\n";
        }
        return out;
    }
    if (action == "add") {
        auto entry = std::make_unique<TIPObject>();
        entry->IP = Param(params, "ip");
        entry->CertificateFile = Param(params, "cert");
        if (entry->IP.empty() || entry->CertificateFile.empty()) return "0";
        // Addresses are compared as exact text. This runs before AcceptServerCertificate, which
        // can change the mode of the file, so a request with a duplicate address leaves the file
        // untouched.
        for (const auto& e : list)
            if (e->IP.view() == entry->IP.view()) return "0";
        if (!AcceptServerCertificate(entry->CertificateFile.view())) return "0";
        list.push_back(std::move(entry));
        return SaveCertificateList(CertListFile(), list) ? "1" : "0";
    }
    if (action == "del") {
        const std::int32_t number = StrToNum(Param(params, "id"));
        // Ids are one above the vector index: id 2 erases list[1]. Id 1 is the default entry, and
        // a text that is no number is refused here too.
        if (number < 2 || number > static_cast<std::int32_t>(list.size())) return "0";
        list.erase(list.begin() + (number - 1));
        return SaveCertificateList(CertListFile(), list) ? "1" : "0";
    }
    if (action == "edit") {
        const std::int32_t number = StrToNum(Param(params, "id"));
        // The default entry is not stored in cert.dat: an edit of it could
        // only be lost, so it is refused.
        if (number < 2 || number > static_cast<std::int32_t>(list.size())) return "0";
        const std::string ip = Param(params, "ip"), cert = Param(params, "cert");
        if (ip.empty() || cert.empty()) return "0";
        // Checked before the entry is changed. Both values are replaced together, so a caller that
        // changes one has to send the other as well.
        if (!AcceptServerCertificate(cert)) return "0";
        TIPObject& e = *list[number - 1];
        e.IP = ip;
        e.CertificateFile = cert;
        return SaveCertificateList(CertListFile(), list) ? "1" : "0";
    }
    return "0";
}

std::string CACertificates(std::string_view action, std::string_view params) {
    const std::string caFolder = ConfigFolder() + "_certs/";
    const std::string bundle = ConfigFolder() + "ca.pem";
    TCAObjectList list;
    // The loader and the deletion are given both the folder and the bundle, while an addition is
    // given the folder alone.
    LoadCACertificateList(caFolder, bundle, list);
    if (action == "list") {
        std::string out = "0";
        for (std::size_t i = 0; i < list.size(); ++i) {
            const TCertInfo& info = list[i]->Info;
            AddQueryParam(out, "id", std::to_string(i + 1));
            AddQueryParam(out, "orgunit", info.OrganizationalUnit.view());
            AddQueryParam(out, "org", info.Organization.view());
            AddQueryParam(out, "subject", info.Subject.view());
            AddQueryParam(out, "expiration", Expiration(info.ValidUntil));
            AddQueryParam(out, "country", info.Country.view());
            out += "\r\n";
        }
        return out;
    }
    if (action == "add") {
        const std::string cert = Param(params, "cert");
        if (cert.empty()) return "0";
        return InstallCACertificate(caFolder, cert) ? "1" : "0";
    }
    if (action == "del") {
        const std::int32_t number = StrToNum(Param(params, "id"));
        // No default entry heads this list, so id 1 can be deleted.
        if (number < 1 || number > static_cast<std::int32_t>(list.size())) return "0";
        return DeleteCACertificate(caFolder, bundle, *list[number - 1]) ? "1" : "0";
    }
    return "0";
}

}  // namespace

std::string ManageConfig(std::string_view path, std::string_view action, std::string_view params) {
    if (path == kServerCertificates) return ServerCertificates(action, params);
    if (path == kCACertificates) return CACertificates(action, params);
    if (path == kDKIM && action == "getselector") {
        const std::string key = Param(params, "pkey");
        if (key.empty()) return "0";
        const std::string record = BuildDKIMKeyRecord(key);
        // An empty record means that none could be built from the key.
        return record.empty() ? "0" : record;
    }
    return "0";
}

}  // namespace corvane
