/*
 * Loads, edits and saves two certificate lists whose only lasting state is on disk. The address
 * list is rebuilt with its default entry at index 0, and saving skips that index. The authority
 * list joins the files of a folder with the certificates of a bundle; the Marked flag set while
 * loading later tells the deletion whether to remove a file or to cut a block out of the bundle.
 * Installing an authority asks NextCAHashName for a free name and copies the file there.
 */
#include "core/CertificateLists.h"

#include <cstdio>
#include <filesystem>

#include "core/AtomicFile.h"
#include "core/ServerPaths.h"
#include "net/tls/SSLContexts.h"
#include "platform/os/WholeFile.h"
#include "platform/text/StringUnit.h"

namespace corvane {
namespace fs = std::filesystem;

namespace {

// Splits at LF and trims, which also takes the CR of CR LF endings: "a\r\n\r\nb" gives "a" and
// "b". A last line without LF counts too.
std::vector<std::string> NonEmptyLines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = Trim(std::string_view(text).substr(start, end - start));
        if (!line.empty()) out.push_back(std::move(line));
        start = end + 1;
    }
    return out;
}

bool IsBareFileName(std::string_view name) {
    // The length 3 is needed to get the NUL into the set; without it the view would end before
    // that character.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

}  // namespace

std::string ResolveCertificateFile(std::string_view name) {
    // An empty name stays empty instead of turning into the base folder.
    if (name.empty() || IsAbsolutePath(name)) return std::string(name);
    std::string base = CertificateBaseFolder();
    if (base.empty()) base = ConfigFolder();
    return SetTrailingSlash(base) + std::string(name);
}

void LoadCertificateList(std::string_view fileName, TIPObjectList& list,
                         std::string_view defaultName) {
    list.clear();
    // The entry keeps the name as written and resolves it only to read the details, so a later
    // save writes the same relative name back.
    auto add = [&](std::string_view ip, std::string_view file) {
        auto entry = std::make_unique<TIPObject>();
        entry->IP = ip;
        entry->CertificateFile = file;
        // The result is not tested: an entry whose certificate cannot be read stays in the list
        // and so survives a save.
        GetCertInfo(ResolveCertificateFile(file), entry->Info, false, false);
        list.push_back(std::move(entry));
    };
    add(defaultName, "cert.pem");
    for (const std::string& line : NonEmptyLines(LoadFileToString(fileName))) {
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos)
            add("", line);
        else
            add(std::string_view(line).substr(0, eq), std::string_view(line).substr(eq + 1));
    }
}

bool SaveCertificateList(std::string_view fileName, const TIPObjectList& list) {
    std::string text;
    for (std::size_t i = 1; i < list.size(); ++i)
        text += std::string(list[i]->IP.view()) + "=" +
                std::string(list[i]->CertificateFile.view()) + "\r\n";
    if (text.empty()) {
        std::error_code ec;
        // Removing a file that does not exist sets no error, so saving an empty list twice
        // succeeds both times.
        fs::remove(std::string(fileName), ec);
        return !ec;
    }
    return ReplaceFileAtomic(fileName, text, true);
}

void LoadCACertificateList(std::string_view caFolder, std::string_view bundleFile,
                           TCAObjectList& list) {
    list.clear();
    std::error_code ec;
    const std::string folder = SetTrailingSlash(caFolder);
    if (!folder.empty()) {
        // With the error code, a missing or unreadable folder ends the loop instead of throwing,
        // and the bundle is still read.
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code e2;
            if (!it->is_regular_file(e2)) continue;
            auto entry = std::make_unique<TCAObject>();
            const std::string name = it->path().filename().string();
            entry->FileName = name;
            GetCertInfo(folder + name, entry->Info, false, false);
            list.push_back(std::move(entry));
        }
    }
    if (bundleFile.empty()) return;
    for (const TCertInfo& info : GetCertInfoArray(bundleFile, false, false)) {
        auto entry = std::make_unique<TCAObject>();
        entry->FileName = bundleFile;
        entry->Info = info;
        entry->Marked = true;
        list.push_back(std::move(entry));
    }
}

std::string NextCAHashName(std::string_view caFolder, std::int32_t subjectHash) {
    // OpenSSL looks up exactly eight digits ("%08lx").
    char hash[16];
    // The cast makes a negative hash print as its 32 bits: -1 becomes "ffffffff".
    std::snprintf(hash, sizeof hash, "%08x", static_cast<unsigned>(subjectHash));
    const std::string folder = SetTrailingSlash(caFolder);
    for (int n = 0;; ++n) {
        const std::string name = std::string(hash) + "." + std::to_string(n);
        std::error_code ec;
        // A name counts as free only when the lookup itself worked. The limit below ends the
        // search when lookups keep failing.
        if (!fs::exists(folder + name, ec) && !ec) return name;
        if (n > 100000) return {};
    }
}

bool InstallCACertificate(std::string_view caFolder, std::string_view fileName) {
    TCertInfo info{};
    // A subject hash of 0 is treated as no certificate.
    if (!GetCertInfo(fileName, info, true, false) || info.SubjectHash == 0) return false;
    const std::string folder = SetTrailingSlash(caFolder);
    if (!ForceDirectories(folder)) return false;
    const std::string name = NextCAHashName(folder, info.SubjectHash);
    if (name.empty()) return false;
    std::error_code ec;
    // With copy_options::none an existing file is an error, so a name taken since NextCAHashName
    // looked is not overwritten.
    fs::copy_file(std::string(fileName), folder + name, fs::copy_options::none, ec);
    return !ec;
}

bool DeleteCACertificate(std::string_view caFolder, std::string_view bundleFile,
                         const TCAObject& entry) {
    if (!entry.Marked) {
        // The name comes from the caller: never a path that leaves the folder.
        if (!IsBareFileName(entry.FileName.view())) return false;
        std::error_code ec;
        fs::remove(SetTrailingSlash(caFolder) + std::string(entry.FileName.view()), ec);
        return true;
    }
    const std::string text = LoadFileToString(bundleFile);
    // A block runs from the end of the previous one to the end of the line with this marker, so
    // text in front of a certificate belongs to it and goes with it.
    const std::string marker = "-END CERTIFICATE-";
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(marker, start);
        if (end == std::string::npos) {
            end = text.size();
        } else {
            end = text.find('\n', end + marker.size());
            end = end == std::string::npos ? text.size() : end + 1;
        }
        const std::string block = text.substr(start, end - start);
        TCertInfo info{};
        // Here the certificate is passed as text, not as a file name.
        if (GetCertInfo(block, info, false, true) &&
            info.Subject.view() == entry.Info.Subject.view()) {
            // Trimming the rest and adding one CR LF keeps blank lines from piling up at the end
            // of the bundle.
            const std::string rest = Trim(text.substr(0, start) + text.substr(end));
            if (rest.empty()) {
                std::error_code ec;
                fs::remove(std::string(bundleFile), ec);
                return true;
            }
            ReplaceFileAtomic(bundleFile, rest + "\r\n", false);
            return true;
        }
        start = end;
    }
    return true;
}

}  // namespace corvane
