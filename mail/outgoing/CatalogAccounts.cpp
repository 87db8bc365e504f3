// Catalog accounts: see CatalogAccounts.h.
#include "mail/outgoing/CatalogAccounts.h"

#include <filesystem>
#include <system_error>

#include "core/MessageTexts.h"
#include "core/ServerPaths.h"
#include "core/archive/ArchivePacker.h"
#include "mail/delivery/StoredMessage.h"
#include "mail/outgoing/GeneratedMessages.h"
#include "mail/queue/MessageIds.h"
#include "mail/queue/SMTPConnection.h"
#include "platform/codec/Base64.h"
#include "platform/mime/Addresses.h"
#include "platform/mime/EncodedWords.h"
#include "platform/mime/HeaderFields.h"
#include "platform/mime/MimeBodies.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/FileNames.h"
#include "platform/os/WholeFile.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/FindFiles.h"
#include "platform/rtl/SysDateTime.h"
#include "platform/rtl/SystemFiles.h"
#include "platform/text/SameText.h"
#include "platform/text/StringUnit.h"
#include "store/AccountRecord.h"
#include "store/AccountStorage.h"

namespace corvane {

namespace {

constexpr char kSeparator = '\xFF';
constexpr std::size_t kLineLimit = 255;
constexpr std::int32_t kMaxRequestText = 65536;

enum TCatalogStatus : std::uint8_t {
    csAccepted = 0,
    csFile = 1,
    csDir = 2,
    csAccountPass = 3,
    csCatalogPass = 4,
    csNoCatalog = 5,
    csNoItem = 6,
    csNoRights = 7,
    csNoFile = 8
};

// The state of one request.
struct TCatalogRequest {
    TSMTPConnection* Conn = nullptr;
    const TUserSetting* Account = nullptr;
    std::string Recipient;
    TXMLType Xml;
    TCatalogItem Item;  // the catalog last looked at
    std::string Line;
    std::string Response;
    std::string FileList;  // entries each followed by ';'; a trailing 0xFF packs a folder
    std::string ReplyTo;
    std::string PackageName;
    std::string DirFolder;  // the kept subfolder of a DIR
    bool Pending = false;
};

std::string Cut(std::string s, std::size_t n = kLineLimit) {
    if (s.size() > n) s.resize(n);
    return s;
}

bool PathExists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

// Whether Path, with its links resolved, lies inside the catalog's PATH,
// and for a folder also every link below it.
bool StaysInside(const std::string& root, const std::string& path, bool folder) {
    if (!IsRealPathInside(root, path, false)) return false;
    if (!folder) return true;
    std::error_code ec;
    namespace fs = std::filesystem;
    for (fs::recursive_directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_symlink(ec) && !IsRealPathInside(root, it->path().string(), false)) return false;
    }
    return !ec;
}

std::string ListingTime(const std::string& path) {
    const std::int32_t unix = GetFileModTime(path);
    if (unix == 0) return {};
    const TDateTime t = GetFileAgeDateTime(path);
    return FormatDateTime(LongTimeFormat, t) + " " + FormatDateTime(ShortDateFormat, t);
}

void AddCatalogListingLine(TCatalogRequest& r, const std::string& name, const std::string& path,
                           bool isFolder) {
    if (isFolder) {
        r.Response += FormatServerText(stCatalogDirDirItem.Get(), {name + "/"}) + "\r\n";
        return;
    }
    r.Response += FormatServerText(stCatalogDirItem.Get(),
                                   {name, std::to_string(GetFileSizeEx(path)), ListingTime(path)}) +
                  "\r\n";
}

void ListCatalog(TCatalogRequest& r) {
    if (r.DirFolder.empty()) {
        TStringList lines;
        lines.SetText(r.Item.Items + "\n");
        for (int i = 0; i < lines.Count(); ++i) {
            const std::string line = Trim(lines[i]);
            if (line.empty()) break;
            const std::size_t bar = line.find('|');
            const std::string name = Trim(line.substr(0, bar));
            const std::string path =
                bar == std::string::npos ? std::string() : line.substr(bar + 1);
            if (!path.empty() && PathExists(path)) AddCatalogListingLine(r, name, path, false);
        }
    }
    if (r.Item.PathEnabled && !r.Item.Path.empty()) {
        std::string folder = SetTrailingSlash(r.Item.Path);
        if (!r.DirFolder.empty()) folder = SetTrailingSlash(folder + r.DirFolder);
        TSearchRec rec;
        for (std::int32_t res = FindFirst(folder + "*", faAnyFile, rec); res == 0;
             res = FindNext(rec)) {
            if (rec.Name.empty() || rec.Name[0] == '.') continue;
            AddCatalogListingLine(r, rec.Name, folder + rec.Name, (rec.Attr & faDirectory) != 0);
        }
        FindClose(rec);
    }
    r.Response += "\r\n";
}

void WriteReply(TCatalogRequest& r);

void HandleCatalogRequest(TCatalogRequest& r, std::uint8_t status, const std::string& name,
                          const std::string& fileName, bool finish) {
    if (finish) {
        if (r.Pending) WriteReply(r);
        return;
    }
    r.Pending = true;
    const std::string end = "\r\n\r\n";
    switch (status) {
        case csAccepted:
            break;
        case csFile: {
            r.FileList += fileName + ";";
            std::string shown;
            if (!fileName.empty() && fileName.back() == kSeparator)
                shown = r.PackageName.empty() ? std::string("package.zip") : r.PackageName;
            else
                shown = FileNameOf(Trim(fileName));
            r.Response += FormatServerText(stCatalogFile.Get(), {name, shown, r.Item.Name}) + end;
            break;
        }
        case csDir:
            r.Response += FormatServerText(stCatalogDir.Get(), {r.Item.Name}) + end;
            ListCatalog(r);
            break;
        case csAccountPass:
        case csCatalogPass:
            r.Response += stCatalogNoPass.Get() + end;
            break;
        case csNoCatalog:
        case csNoItem:
            r.Response += FormatServerText(stCatalogNoItem.Get(), {Trim(fileName)}) + end;
            break;
        case csNoRights:
            r.Response += stCatalogNoRights.Get() + end;
            break;
        case csNoFile:
            r.Response += FormatServerText(stCatalogNoFile.Get(), {Trim(fileName)}) + end;
            break;
        default:
            break;
    }
}

// Finds the catalog Name; false when the file holds none of that name.
bool FindCatalog(TCatalogRequest& r, const std::string& name) {
    XMLTypeSetTagName(r.Xml, "CATALOG");
    std::string inner;
    while (XMLTypeNextElement(r.Xml, inner, false, xetNone)) {
        TXMLType element;
        XMLTypeInit(element, inner, "");
        ParseCatalogItem(element, r.Item);
        if (SameText(r.Item.Name, name)) return true;
    }
    return false;
}

void CatalogGet(TCatalogRequest& r, const std::string& item, const std::string& password,
                std::uint8_t& status, std::string& fileName) {
    if (!r.Item.Pass.empty() && r.Item.Pass != password) {
        status = csCatalogPass;
        return;
    }
    status = csNoItem;
    const std::string items = LowerCase('\n' + r.Item.Items);
    const std::size_t at = items.find('\n' + LowerCase(item) + '|');
    if (at != std::string::npos) {
        // The same offsets in the text as written (LowerCase keeps lengths).
        const std::string original = '\n' + r.Item.Items;
        const std::size_t start = at + 1 + item.size() + 1;
        const std::size_t lineEnd = original.find('\n', start);
        const std::string path = Trim(original.substr(
            start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start));
        if (PathExists(path)) {
            status = csFile;
            fileName = path;
        } else {
            status = csNoFile;
            fileName = item;  // the server path stays private
        }
        return;
    }
    fileName = item;
    if (!r.Item.PathEnabled) return;
    if (item.find("..") != std::string::npos ||
        (item.find('/') != std::string::npos && !r.Item.Recursive) || r.Item.Path.empty()) {
        status = csNoFile;
        return;
    }
    const std::string root = SetTrailingSlash(r.Item.Path);
    const std::string path = root + item;
    if (r.Item.Package) {
        if (!PathExists(path) || !StaysInside(root, path, true)) {
            status = csNoFile;
            return;
        }
        fileName = path + kSeparator;
        std::string package = FileNameOf(Trim(r.Item.PackageName));
        if (!package.empty() && package.find('.') == std::string::npos) package += ".zip";
        r.PackageName = package;
        status = csFile;
        return;
    }
    std::error_code ec;
    if (std::filesystem::is_regular_file(path, ec) && StaysInside(root, path, false)) {
        status = csFile;
        fileName = path;
    } else {
        status = csNoFile;
    }
}

void ProcessCatalogLine(TCatalogRequest& r) {
    std::string line = r.Line;
    for (std::size_t p; (p = line.find("  ")) != std::string::npos;) line.erase(p, 1);
    bool quoted = false;
    for (char& c : line) {
        if (c == '"')
            quoted = !quoted;
        else if (c == ' ' && !quoted)
            c = kSeparator;
    }
    std::erase(line, '"');
    auto word = [&](int i) { return Trim(GetField(line, i, kSeparator)); };
    const std::string command = UpperCase(word(0));
    if (command != "GET" && command != "DIR" && command != "SENDTO" && command != "MAILTO") return;
    const TCatalogAccount& cat = r.Account->Variant.Catalog;
    std::uint8_t status = csAccepted;
    int k = 0;
    if (!cat.CatalogPass.empty()) {
        if (word(1) != cat.CatalogPass.str()) status = csAccountPass;
        k = 1;
    }
    const std::string arg1 = word(k + 1), arg2 = word(k + 2), arg3 = word(k + 3);
    const bool sendTo = command == "SENDTO" || command == "MAILTO";
    if ((command == "GET" && !cat.CatalogGet) || (command == "DIR" && !cat.CatalogDir) ||
        (sendTo && !cat.CatalogSendTo))
        status = csNoRights;
    std::string fileName;
    if (status == csAccepted) {
        if (sendTo) {
            r.ReplyTo = Cut(ExtractAddress(arg1, true));
        } else if (!FindCatalog(r, arg1)) {
            status = csNoCatalog;
            fileName = arg1;
        } else if (command == "GET") {
            CatalogGet(r, arg2, arg3, status, fileName);
        } else {
            r.DirFolder.clear();
            if (!arg2.empty() && r.Item.PathEnabled && r.Item.Recursive &&
                arg2.find("..") == std::string::npos) {
                const std::string root = SetTrailingSlash(r.Item.Path);
                if (StaysInside(root, root + arg2, false)) r.DirFolder = arg2;
            }
            status = csDir;
            fileName = arg1;
        }
    }
    HandleCatalogRequest(r, status, arg2, fileName, false);
}

std::string ReplyAddress(const TCatalogRequest& r) {
    if (!r.ReplyTo.empty()) return r.ReplyTo;
    const std::string file = r.Conn->FileName.str();
    for (const char* field : {"Reply-To:", "From:"}) {
        const std::string value = Trim(DecodeMimeWords(GetHeaderField(file, field)));
        if (!value.empty()) return value;
    }
    return r.Conn->MailFrom.str();
}

bool IsNullSender(std::string_view mailFrom) {
    const std::string bare = ExtractAddress(mailFrom, true);
    return bare.empty() || bare == "<>";
}

void WriteAttachment(TTextFile& out, const std::string& boundary, const std::string& file,
                     const std::string& name) {
    out.Write("--" + boundary + "\r\n");
    out.Write("Content-Type: application/octet-stream; name=\"" +
              EncodeMimeWord(FileNameOf(name), "utf-8", meQuoted) + "\"\r\n");
    out.Write("Content-Transfer-Encoding: base64\r\n\r\n");
    try {
        Base64EncodeFile(&out, file, nullptr, true);
    } catch (const std::exception&) {
        // An attachment that cannot be read goes out with what was read.
    }
    out.Write("\r\n");
}

void WriteReply(TCatalogRequest& r) {
    TSMTPConnection& conn = *r.Conn;
    if (IsNullSender(conn.MailFrom.view())) return;  // never an automatic answer to the null sender
    const std::string to = ReplyAddress(r);
    if (to.empty()) return;
    TSMTPConnection reply;
    reply.Socket = conn.Socket;
    reply.NestingLevel = conn.NestingLevel;
    switch (r.Account->Variant.Catalog.CatalogSender) {
        case lsSender:
            reply.MailFrom = conn.MailFrom.str();
            break;
        case lsOwner:
            reply.MailFrom = '<' + ExtractAddress(r.Recipient, true) + '>';
            break;
        default:
            reply.MailFrom = "<>";
            break;
    }
    reply.FileName = GetUniqueTempFileName(".tmp", false);
    reply.MessageID = MakeMessageFileName();
    const std::string replyFile = reply.FileName.str();
    TTextFile out;
    out.Assign(replyFile);
    if (!out.Rewrite()) {
        ForceDirectories(replyFile.substr(0, replyFile.find_last_of('/') + 1));
        if (!out.Rewrite()) {
            ResetSMTPConnection(reply, true);
            return;
        }
    }
    const std::string boundary = "----=_" + UniqueNameStamp();
    std::string header;
    WriteSystemMessageHeader(header, r.Recipient, to, stCatalogMessage.Get(), conn.Socket, false,
                             false, false);
    out.Write(header);
    out.Write("MIME-Version: 1.0\r\n");
    out.Write("Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n");
    out.Write("--" + boundary + "\r\n");
    out.Write("Content-Type: text/plain; charset=\"utf-8\"\r\n");
    out.Write("Content-Transfer-Encoding: 8bit\r\n\r\n");
    std::string text = StuffMessageText(r.Response);
    if (text.size() < 2 || text.compare(text.size() - 2, 2, "\r\n") != 0) text += "\r\n";
    out.Write(text);
    if (!r.FileList.empty()) {
        out.Write("\r\n");
        std::size_t start = 0;
        while (start < r.FileList.size()) {
            const std::size_t end = r.FileList.find(';', start);
            std::string entry = r.FileList.substr(
                start, end == std::string::npos ? std::string::npos : end - start);
            start = end == std::string::npos ? r.FileList.size() : end + 1;
            if (entry.empty()) break;
            if (entry.back() == kSeparator) {
                entry.pop_back();
                const std::string archive = GetUniqueTempFileName(".tmp", false);
                RemoveFile(archive);
                PackFolder(archive, SetTrailingSlash(entry), false, "", "", true, 0, 0, false, "",
                           false, zcDefault, false, nullptr, nullptr, false);
                WriteAttachment(out, boundary, archive,
                                r.PackageName.empty() ? std::string("package.zip") : r.PackageName);
                RemoveFile(archive);
            } else {
                WriteAttachment(out, boundary, entry, entry);
            }
        }
    }
    out.Write("\r\n--" + boundary + "--\r\n");
    const bool written = out.Close() && out.LastError() == 0;
    if (written)
        DeliverMessageFile(reply, to, true, false, false);
    else
        RemoveFile(replyFile);
    ResetSMTPConnection(reply, true);
}

std::string TrimRequestLine(std::string_view s) {
    std::size_t b = 0, e = s.size();
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (b < e && blank(s[b])) ++b;
    while (e > b && blank(s[e - 1])) --e;
    return Cut(std::string(s.substr(b, e - b)));
}

}  // namespace

void ParseCatalogItem(TXMLType& xml, TCatalogItem& item) {
    item = TCatalogItem{};
    auto text = [&](const char* tag) {
        std::string value;
        XMLTypeGetElement(xml, tag, value, false, xetXML);
        return value;
    };
    item.Name = Cut(text("NAME"));
    item.Pass = Cut(text("PASS"));
    item.PathEnabled = XMLStrToBool(text("PATHENABLED"));
    item.Path = Cut(text("PATH"));
    item.Recursive = XMLStrToBool(text("RECURSIVE"));
    item.Package = XMLStrToBool(text("PACKAGE"));
    item.Items = text("ITEMS");
    item.PackageName = Cut(text("PACKAGENAME"));
}

bool DeliverToCatalog(TSMTPConnection& conn, const TUserSetting& account,
                      std::string_view recipient) {
    TCatalogRequest r;
    r.Conn = &conn;
    r.Account = &account;
    r.Recipient = std::string(recipient);
    const std::string catalogFile =
        ResolvePath(account.Variant.Catalog.CatalogFile.str(), "", false);
    if (!XMLTypeLoadFromFile(r.Xml, catalogFile)) XMLTypeInit(r.Xml, "", "");
    const std::string file = conn.FileName.str();
    if (account.Variant.Catalog.CatalogSubject) {
        r.Line = TrimRequestLine(DecodeMimeWords(GetHeaderField(file, "Subject:")));
        ProcessCatalogLine(r);
    } else {
        std::string text;
        std::int32_t counter = 0;
        ExtractMessageText(file, text, kMaxRequestText, counter);
        TStringList lines;
        lines.SetText(Trim(text));
        for (int i = 0; i < lines.Count(); ++i) {
            const std::string line = Cut(Trim(lines[i]));
            if (line.empty() || line == ".") break;
            r.Line = line;
            ProcessCatalogLine(r);
        }
    }
    HandleCatalogRequest(r, csAccepted, "", "", true);
    XMLTypeFree(r.Xml);
    return true;
}

}  // namespace corvane
