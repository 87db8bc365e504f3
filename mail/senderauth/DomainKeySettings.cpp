#include "mail/senderauth/DomainKeySettings.h"

#include <charconv>

#include "core/AtomicFile.h"
#include "core/MailServerRecord.h"
#include "mail/senderauth/internal/DKIMMessage.h"
#include "mail/senderauth/internal/DomainMatch.h"
#include "platform/mime/Addresses.h"
#include "platform/mime/HeaderEditing.h"
#include "platform/mime/HeaderFields.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/WholeFile.h"
#include "platform/text/StringUnit.h"
#include "store/ClusterUnit.h"
#include "store/DomainUnit.h"

namespace corvane {

namespace {

constexpr std::size_t kMaxShortText = 255;

// A whole decimal number (an optional sign, then digits), else false.
bool ReadInteger(std::string_view text, long long& value) {
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    if (text.empty()) return false;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

// The key on one line: a PEM text loses its marker lines and line breaks.
std::string KeyOnOneLine(std::string_view key) {
    std::string out;
    std::size_t pos = 0;
    std::string_view line;
    while (NextMessageLine(key, pos, line)) {
        const std::string_view trimmed = TrimView(line);
        if (trimmed.substr(0, 5) == "-----") continue;
        out.append(trimmed);
    }
    return out;
}

// The local domain a name maps to, with its cluster's master taking the
// place of a member; '' for a name that is no local domain.
std::string LocalDomainOf(std::string_view name) {
    if (name.empty()) return std::string();
    const std::int32_t index = FindDomainIndex(LowerCase(name), false);
    if (index < 0) return std::string();
    std::string domain = GetDomainName(index);
    std::int32_t cluster = -1, master = -1;
    if (FindDomainCluster(domain, cluster) && GetClusterMasterIndex(cluster, master))
        domain = GetDomainName(master);
    return LowerCase(domain);
}

}  // namespace

bool LoadDomainKey(std::string_view fileName, TDomainKey& key) {
    key = TDomainKey();
    if (!FileExists(fileName)) return false;
    const std::string text = LoadFileToString(fileName);
    std::size_t pos = 0;
    std::string_view line;
    for (int index = 0; index < 5 && NextMessageLine(text, pos, line); ++index) {
        const std::string value = Trim(line);
        long long number = 0;
        switch (index) {
            case 0:
                key.Active = ReadInteger(value, number) && number != 0;
                break;
            case 1:
                key.Selector = value.substr(0, kMaxShortText);
                break;
            case 2:
                key.Domain = value.substr(0, kMaxShortText);
                break;
            case 3:
                key.Canon = ReadInteger(value, number) && number >= cmRelaxed && number <= cmNoFws
                                ? static_cast<TCanonMethod>(number)
                                : cmRelaxed;
                break;
            default:
                key.PrivateKey = value;
                break;
        }
    }
    return true;
}

bool SaveDomainKey(std::string_view fileName, const TDomainKey& key) {
    const std::string text = std::string(key.Active ? "1" : "0") + "\n" +
                             WithoutLineBreaks(key.Selector).substr(0, kMaxShortText) + "\n" +
                             WithoutLineBreaks(key.Domain).substr(0, kMaxShortText) + "\n" +
                             std::to_string(int(key.Canon <= cmNoFws ? key.Canon : cmRelaxed)) +
                             "\n" + KeyOnOneLine(key.PrivateKey) + "\n";
    return ReplaceSecretFileAtomic(fileName, text, true);
}

bool MaySignForDomain(const TDKIMSigningFacts& facts, std::string_view sendingDomain,
                      std::string_view localDomain) {
    if (localDomain.empty()) return false;
    if (facts.ServerGenerated) return true;
    if (!facts.LocalSubmitter.empty() &&
        LocalDomainOf(GetAddressDomain(ExtractAddress(Trim(facts.LocalSubmitter), true, true))) ==
            localDomain)
        return true;
    return !facts.VerifiedDomain.empty() &&
           IsDomainOrParent(LowerCase(facts.VerifiedDomain), LowerCase(sendingDomain));
}

bool SignOutgoingMessage(std::string& fileName, const TDKIMSigningFacts& facts) {
    std::string field = GetFileHeaderField(fileName, "Sender: ");
    if (TrimView(field).empty()) field = GetFileHeaderField(fileName, "From: ");
    const std::string sendingDomain = GetAddressDomain(ExtractAddress(Trim(field), true, true));
    if (sendingDomain.empty()) return false;
    const std::string domain = LocalDomainOf(sendingDomain);
    if (domain.empty() || domain.find('/') != std::string::npos ||
        domain.find("..") != std::string::npos)
        return false;
    if (!MaySignForDomain(facts, sendingDomain, domain)) return false;

    TDomainKey key;
    const std::string settings =
        SetTrailingSlash(MailServer().C_System_Storage_Dir_MailPath.str()) + domain + "/" +
        std::string(kDomainKeyFileName);
    if (!LoadDomainKey(settings, key) || !key.Active || key.PrivateKey.empty()) return false;

    // A signature of our own selector from an earlier pass is replaced.
    std::string work = fileName;
    const std::string previous = GetFileHeaderField(fileName, "DKIM-Signature: ");
    if (!previous.empty() && !key.Selector.empty() &&
        GetHeaderParam("s", previous, ';', true) == key.Selector) {
        std::string stripped;
        if (!RemoveHeaderField(fileName, "DKIM-Signature:", {}, false, stripped)) return false;
        work = stripped;
    }

    const std::string signingDomain = key.Domain.empty() ? domain : key.Domain;
    const std::string signedFile = SignDKIM(work, key.Selector, signingDomain, key.PrivateKey,
                                            dkhmSHA256, key.Canon, -1, {}, true, true);
    if (signedFile.empty()) {
        if (work != fileName) RemoveFile(work);
        return false;
    }
    if (work != fileName) RemoveFile(work);
    RemoveFile(fileName);
    fileName = signedFile;
    return true;
}

}  // namespace corvane
