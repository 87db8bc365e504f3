// Groupware items as IMAP messages: each item is a multipart/mixed message
// of an empty text part and the item's part (its vCalendar or vCard text
// quoted-printable, or a file item's file in base64). BODYSTRUCTURE is
// built from the bytes the message really holds.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "groupware/database/GWConstants.h"
#include "groupware/imap/IMAPGWLink.h"
#include "platform/codec/Base64.h"
#include "platform/mime/Addresses.h"
#include "platform/mime/EncodedWords.h"
#include "platform/mime/RFC822Date.h"
#include "platform/os/FileNames.h"
#include "platform/os/WholeFile.h"
#include "platform/rtl/Exception.h"
#include "platform/text/StringUnit.h"
#include "store/AccountServices.h"

namespace corvane {

namespace {

constexpr std::string_view kCRLF = "\r\n";

// Text fit for one header line: control characters left out.
std::string HeaderText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) out += c;
    return out;
}

// Text fit for a quoted header parameter and an IMAP quoted string: no
// control characters, no quote or backslash, non-ASCII as an encoded word.
std::string QuotedValue(std::string_view text) {
    std::string out = HeaderText(text);
    for (char& c : out)
        if (c == '"' || c == '\\') c = '_';
    return EncodeMimeWordIfNeeded(out, "utf-8", meBase64);
}

std::string Quoted(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

// The line count of a part body as IMAP reports it.
std::uint64_t LineCount(std::string_view body) {
    std::uint64_t lines = 0;
    for (const char c : body)
        if (c == '\n') ++lines;
    if (!body.empty() && body.back() != '\n') ++lines;
    return lines;
}

}  // namespace

bool GWFolderTypeToContentType(char folderType, std::string& contentType) {
    const std::pair<std::string_view, std::string_view> table[] = {
        {"EVENTCLASSEVENT", "text/calendar"},  {"EVENTCLASSJOURNAL", "text/vjournal"},
        {"EVENTCLASSTASK", "text/vtodo"},      {"EVENTCLASSNOTE", "text/vnote"},
        {"CONTACTCLASSCONTACT", "text/vcard"}, {"EVENTCLASSFILE", "application/octet-stream"},
    };
    for (const auto& [constant, type] : table)
        if (folderType != '\0' && folderType == GWTypeLetter(constant)) {
            contentType = std::string(type);
            return true;
        }
    return false;
}

bool FillGWItemParams(char folderType, std::string_view user, std::string_view id,
                      std::string_view fileName, std::uint32_t size, TIMAPFileParams& params) {
    TIMAPFileParams p;
    if (!GWFolderTypeToContentType(folderType, p.ContentType)) return false;
    const bool file = folderType == GWTypeLetter("EVENTCLASSFILE");
    p.Date = GetRFC822DateNow(false, false);
    p.Subject = fileName.empty() ? std::string(id) : std::string(fileName);
    p.From = TrimRight(ExtractAddress(user, true));
    p.Boundary = "--=" + HeaderText(QuotedValue(id));
    p.MessageID = HeaderText(id);
    p.Method = file ? "" : "PUBLISH";
    p.Charset = file ? "" : "utf-8";
    p.FileName = file ? std::string(fileName) : std::string();
    p.TransferEncoding = file ? "base64" : "quoted-printable";
    p.Size = size;
    params = std::move(p);
    return true;
}

std::string BuildGWItemHeader(const TIMAPFileParams& params) {
    std::string h;
    h += "Date: " + params.Date + std::string(kCRLF);
    h += "MIME-Version: 1.0" + std::string(kCRLF);
    h += "Subject: " + EncodeHeaderWordsFolded(HeaderText(params.Subject)) + std::string(kCRLF);
    h += "From: " + HeaderText(params.From) + std::string(kCRLF);
    h += "Sender: " + HeaderText(params.From) + std::string(kCRLF);
    h += "Message-Id: " + HeaderText(params.MessageID) + std::string(kCRLF);
    h += "X-Priority: 3" + std::string(kCRLF);
    h += "X-Mailer: " + std::string(kGWItemMailer) + std::string(kCRLF);
    h += "Content-Type: multipart/mixed; boundary=" + Quoted(params.Boundary);
    return h;
}

std::string EncodeGWItemPart(std::string_view data, TIMAPFileParams& params) {
    std::string body = params.TransferEncoding == "base64" ? Base64EncodeLines(data)
                                                           : EncodeQuotedChars(data, false, true);
    params.EncodedSize = body.size();
    params.EncodedLines = LineCount(body);
    return body;
}

namespace {

// The message around the item part's encoded body: everything before it
// (header, text part, the item part's header lines) and after it. Params
// must already hold the encoded sizes.
void BuildGWItemMessageFrame(TIMAPFileParams& params, std::string& before, std::string& after) {
    const std::string text = EncodeQuotedChars(params.Text, false, true);
    params.TextSize = text.size();
    params.TextLines = LineCount(text);
    const std::string crlf(kCRLF);
    const std::string boundary = "--" + params.Boundary;

    std::string itemType = "Content-Type: " + params.ContentType + "; charset=\"utf-8\"";
    std::string disposition = "Content-Disposition: attachment";
    if (!params.FileName.empty()) {
        itemType += "; name=" + Quoted(QuotedValue(params.FileName));
        disposition += "; filename=" + Quoted(QuotedValue(params.FileName));
    }
    if (!params.Method.empty()) itemType += "; method=" + params.Method;

    before = BuildGWItemHeader(params) + crlf + crlf;
    before += boundary + crlf + "Content-Type: text/plain; charset=\"utf-8\"" + crlf +
              "Content-Transfer-Encoding: quoted-printable" + crlf;
    before += crlf + text + crlf;
    before += boundary + crlf + itemType + crlf +
              "Content-Transfer-Encoding: " + params.TransferEncoding + crlf + disposition + crlf;
    before += crlf;
    after = crlf + boundary + "--" + crlf;
}

// Bytes of a file read and base64-encoded per block: 81 bytes make two
// whole lines of 54 characters, so blocks join into the lines of one
// encoding.
constexpr std::size_t kBase64Block = 81 * 8192;

// Writes the message of a file item to Target with the file's content
// encoded block by block, so the file is never held whole.
bool WriteFileItemMessage(const std::string& source, const std::string& target,
                          TIMAPFileParams& params) {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(source, ec);
    if (ec) return false;
    const std::uint64_t chars = 4 * ((size + 2) / 3);
    const std::uint64_t lines = (chars + 53) / 54;
    params.Size = static_cast<std::uint32_t>(std::min<std::uintmax_t>(size, UINT32_MAX));
    params.EncodedSize = chars + 2 * lines;
    params.EncodedLines = lines;
    std::string before, after;
    BuildGWItemMessageFrame(params, before, after);

    std::FILE* in = std::fopen(source.c_str(), "rb");
    if (!in) return false;
    std::FILE* out = std::fopen(target.c_str(), "wb");
    if (!out) {
        std::fclose(in);
        return false;
    }
    bool ok = std::fwrite(before.data(), 1, before.size(), out) == before.size();
    std::string block(kBase64Block, '\0');
    std::uint64_t read = 0;
    while (ok) {
        const std::size_t n = std::fread(block.data(), 1, block.size(), in);
        if (n == 0) break;
        read += n;
        const std::string encoded = Base64EncodeLines(std::string_view(block.data(), n));
        ok = std::fwrite(encoded.data(), 1, encoded.size(), out) == encoded.size();
    }
    ok = ok && !std::ferror(in) && read == size &&
         std::fwrite(after.data(), 1, after.size(), out) == after.size();
    std::fclose(in);
    ok = std::fclose(out) == 0 && ok;
    return ok;
}

}  // namespace

std::string BuildGWItemMessage(std::string_view data, TIMAPFileParams& params) {
    const std::string item = EncodeGWItemPart(data, params);
    std::string before, after;
    BuildGWItemMessageFrame(params, before, after);
    std::string m;
    m.reserve(before.size() + item.size() + after.size());
    m += before;
    m += item;
    m += after;
    return m;
}

std::string BuildGWItemBodyStructure(const TIMAPFileParams& params) {
    const std::size_t slash = params.ContentType.find('/');
    const std::string main = params.ContentType.substr(0, slash);
    const std::string sub = slash == std::string::npos ? "" : params.ContentType.substr(slash + 1);

    std::string parameters = Quoted("charset") + " " + Quoted("utf-8");
    if (!params.FileName.empty())
        parameters += " " + Quoted("name") + " " + Quoted(QuotedValue(params.FileName));
    if (!params.Method.empty())
        parameters += " " + Quoted("method") + " " + Quoted(QuotedValue(params.Method));
    const std::string dispositionParams =
        params.FileName.empty()
            ? std::string("NIL")
            : "(" + Quoted("filename") + " " + Quoted(QuotedValue(params.FileName)) + ")";
    const std::string lines =
        LowerCase(main) == "text" ? " " + std::to_string(params.EncodedLines) : std::string();

    const std::string textPart =
        "(\"text\" \"plain\" (\"charset\" \"utf-8\") NIL NIL "
        "\"quoted-printable\" " +
        std::to_string(params.TextSize) + " " + std::to_string(params.TextLines) + " NIL NIL NIL)";
    const std::string itemPart = "(" + Quoted(main) + " " + Quoted(sub) + " (" + parameters +
                                 ") NIL NIL " + Quoted(params.TransferEncoding) + " " +
                                 std::to_string(params.EncodedSize) + lines + " NIL (" +
                                 Quoted("attachment") + " " + dispositionParams + ") NIL)";
    return "(" + textPart + itemPart + " " + Quoted("mixed") + " (" + Quoted("boundary") + " " +
           Quoted(params.Boundary) + ") NIL NIL)";
}

// ---------------------------------------------------------------------------
// The link's item operations

bool TIMAPGWLink::GetGWFileItem(std::string_view id, std::string& content, std::string& title) {
    std::string path, name;
    if (!GetGWFileItemPath(id, path, name)) return false;
    content = LoadFileToString(path);
    title = std::move(name);
    return true;
}

bool TIMAPGWLink::GetGWFileItemPath(std::string_view id, std::string& path, std::string& title) {
    std::vector<std::string> columns;
    std::string info = Call("GetEventInfo", current_.FolderSession, id);
    if (info.empty() || !ReadResultHeader(info, columns)) return false;
    std::vector<std::string> rows = SplitResultRows(info);
    if (rows.empty()) return false;
    const std::string itemTitle = GetResultField(rows[0], "EvnTitle", columns);

    std::string list = Call("GetAttachmentList", current_.FolderSession, id);
    if (list.empty() || !ReadResultHeader(list, columns)) return false;
    rows = SplitResultRows(list);
    if (rows.empty()) return false;
    const std::string attachment = GetResultField(rows[0], "attname", columns);
    if (attachment.empty()) return false;

    const std::string file = Call("GetAttachmentPath", current_.FolderSession, id, attachment);
    std::error_code ec;
    if (file.empty() || !std::filesystem::is_regular_file(file, ec)) return false;
    path = file;
    title = itemTitle;
    return true;
}

bool TIMAPGWLink::ItemDataOnce(const TMailboxInfo& info, std::string_view id, std::string& data,
                               std::string& name) {
    name.clear();
    if (!LoginGWLink() || !SelectOnce(GWFolderName(info.General.IMAPName), false)) return false;
    const char type = current_.FolderType;
    if (type == GWTypeLetter("EVENTCLASSFILE")) return GetGWFileItem(id, data, name);
    std::string reply =
        Call(type == GWTypeLetter("CONTACTCLASSCONTACT") ? "GetVCard" : "GetVCalendar",
             current_.FolderSession, id);
    if (IsGWStoreFailure(reply)) return false;
    data = std::move(reply);
    return true;
}

bool TIMAPGWLink::GetGWItemData(const TMailboxInfo& info, std::string_view id, std::string& data,
                                std::string& name) {
    return WithRetry([&] { return ItemDataOnce(info, id, data, name); });
}

bool TIMAPGWLink::FillGWItemParams(const TMailboxInfo& info, std::string_view id,
                                   std::string_view fileName, std::uint32_t size,
                                   TIMAPFileParams& params) const {
    return corvane::FillGWItemParams(info.Specific.GroupwareType, user_, id, fileName, size,
                                     params);
}

bool TIMAPGWLink::GetGWItemMessage(const TMailboxInfo& info, std::string_view id,
                                   std::string& message, TIMAPFileParams& params) {
    if (!LoginGWLink()) return false;
    std::string data, name;
    if (!GetGWItemData(info, id, data, name)) {
        LogGWLink("Could not obtain " + std::string(id) + " from gw");
        return false;
    }
    TIMAPFileParams p;
    if (!corvane::FillGWItemParams(current_.FolderType, user_, id, name,
                                   static_cast<std::uint32_t>(data.size()), p))
        return false;
    message = BuildGWItemMessage(data, p);
    params = std::move(p);
    return true;
}

bool TIMAPGWLink::ExportGWItemAsMessage(const TMailboxInfo& info, std::string_view id,
                                        std::string& fileName, bool makeTempName,
                                        TIMAPFileParams* params) {
    if (!LoginGWLink()) return false;
    const bool fileFolder = info.Specific.GroupwareType == GWTypeLetter("EVENTCLASSFILE");
    std::string message, source, name;
    TIMAPFileParams p;
    if (fileFolder) {
        // A file item is encoded from its file straight into the message.
        const bool found = WithRetry([&] {
            return SelectOnce(GWFolderName(info.General.IMAPName), false) &&
                   current_.FolderType == GWTypeLetter("EVENTCLASSFILE") &&
                   GetGWFileItemPath(id, source, name);
        });
        if (!found) {
            LogGWLink("Could not obtain " + std::string(id) + " from gw");
            return false;
        }
        if (!corvane::FillGWItemParams(current_.FolderType, user_, id, name, 0, p)) return false;
    } else if (!GetGWItemMessage(info, id, message, p)) {
        return false;
    }
    // A temporary name is made exclusively in the service's own private
    // temporary folder.
    const std::string target = makeTempName ? GetUniqueTempFileName(".imap", false) : fileName;
    bool saved = false;
    try {
        saved = fileFolder ? WriteFileItemMessage(source, target, p)
                           : SaveStringToFile(message, target);
    } catch (const EInOutError&) {
        saved = false;
    }
    if (!saved) {
        LogGWLink("conversion of item " + std::string(id) + " error");
        if (makeTempName && !target.empty()) {
            std::error_code ec;
            std::filesystem::remove(target, ec);
        }
        return false;
    }
    fileName = target;
    if (params) *params = std::move(p);
    return true;
}

}  // namespace corvane
