// The attachment-link action: see ParcelLink.h.
#include "mail/contentfilter/ParcelLink.h"

#include <filesystem>
#include <memory>

#include "core/LogUnit.h"
#include "core/ServerPaths.h"
#include "mail/antivirus/AntiVirusSeams.h"
#include "mail/antivirus/AttachmentExtraction.h"
#include "mail/messages/MessageTemplates.h"
#include "mail/messages/MessageTransforms.h"
#include "mail/queue/SMTPConnection.h"
#include "net/xml/XMLUnit.h"
#include "platform/mime/HtmlText.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/FileNames.h"
#include "platform/os/OSLayer.h"
#include "platform/os/WholeFile.h"
#include "platform/rtl/SysDateTime.h"
#include "platform/text/DateUtils.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"
#include "store/AccountServices.h"

namespace corvane {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kAboutPage = "https://corvane.example/parcellink";

void LogLink(const std::string& text) {
    WriteLog(GetThreadNumber(), ltError, "SYSTEM", text, 1);
}

// The four built-in texts carry the same tags and variables as a template file, because
// RenderParcelLinkText expands them the same way. The HTML footer is a single blank: only the text
// form has a footer of its own.
std::string DefaultText(bool html, bool footer) {
    const std::string rule(40, '_');
    if (html && !footer)
        return "<hr />Attachments of this email are delivered using <a href=\"" +
               std::string(kAboutPage) +
               "\">Corvane ParcelLink</a> technology.<br />\r\n"
               "<parcellink:expire>Following links will expire in %expire% days "
               "(%expiredate%).<br /></parcellink:expire><br />\r\n"
               "<parcellink:template>%index%. <a href=\"%url%\">%file%</a> (%size%)<br />\r\n"
               "</parcellink:template><hr /><br /><br />\r\n\r\n";
    if (!footer)
        return "Attachments of this email are delivered using Corvane ParcelLink technology.\r\n"
               "<parcellink:expire>Following links will expire in %expire% days "
               "(%expiredate%).\r\n</parcellink:expire>\r\n"
               "<parcellink:template>%index%. %file% (%size%):\r\n%url%\r\n\r\n"
               "</parcellink:template>" +
               rule + "\r\n\r\n";
    if (html) return " ";
    return "\r\n\r\n" + rule +
           "\r\nAbout Corvane ParcelLink technology: " + std::string(kAboutPage) + "\r\n";
}

void ReplaceEvery(std::string& text, std::string_view from, std::string_view to) {
    text = StrReplace(text, from, to, ReplaceAll);
}

// Keeps (tags removed) or drops every Tag block of Text.
void Blocks(std::string& text, const std::string& tag, bool keep) {
    // An opening tag without its closing tag loses only the tag, whether keep is set or not, and
    // the text behind it stays. Each pass removes one opening tag, so the loop ends.
    const std::string open = "<" + tag + ">", close = "</" + tag + ">";
    for (std::size_t at; (at = text.find(open)) != std::string::npos;) {
        const std::size_t end = text.find(close, at);
        if (end == std::string::npos) {
            text.erase(at, open.size());
            continue;
        }
        if (keep) {
            // The closing tag goes first because it lies further back; erasing the opening tag
            // first would shift the text and make end point to the wrong place.
            text.erase(end, close.size());
            text.erase(at, open.size());
        } else {
            text.erase(at, end + close.size() - at);
        }
    }
}

std::string UniqueTempName(std::string_view ext) {
    return GetUniqueTempFileName(ext, false);
}

// Moves File to Target (copying across file systems).
bool MoveFileTo(const std::string& file, const std::string& target) {
    // An error from creating the folders is dropped, since a missing folder makes the rename and
    // the copy fail anyway. Once the copy has worked the move counts as done, even if the source
    // cannot be removed; ApplyParcelLink clears its work folder later.
    std::error_code ec;
    fs::create_directories(fs::path(target).parent_path(), ec);
    ec.clear();
    fs::rename(file, target, ec);
    if (!ec) return true;
    ec.clear();
    fs::copy_file(file, target, fs::copy_options::overwrite_existing, ec);
    if (ec) return false;
    fs::remove(file, ec);
    return true;
}

// Stores Items in the groupware; the files that were stored, in order.
std::vector<TParcelLinkFile> StoreFiles(TSMTPConnection& conn, const TContentFilterParcelLink& link,
                                        const std::vector<const TAttachmentObject*>& items) {
    std::vector<TParcelLinkFile> stored;
    // The session logs in as it is constructed and logs out when it leaves scope, so the early
    // returns below need no clean-up of their own.
    TGroupwareSession session;
    if (!session.Active()) {
        LogLink("The attachment links could not log in to the groupware");
        return stored;
    }
    std::string account = link.Account;
    // Only an account containing "%%" is expanded; a plain address is used as configured.
    if (account.find("%%") != std::string::npos)
        account = ExpandMessageVariables(conn, account, true, false);
    // The answers of these two calls are not looked at. The first answer that decides whether to
    // go on is the group id from OpenGroup.
    session.Call("CreateUser", session.Id(), account);
    session.Call("SubstituteUser", session.Id(), account);
    std::string folderName = link.Folder.empty() ? std::string("Files") : link.Folder;
    // The groupware is given backslashes between folder levels, so a configured "In/Box" is opened
    // as "In\Box".
    ReplaceEvery(folderName, "/", "\\");
    const std::string group = session.Call("OpenGroup", session.Id(), "*");
    if (group.empty()) return stored;
    // The folder id comes only from OpenFolder. An empty answer is taken as a missing folder,
    // which is added and then opened a second time; if that fails too, nothing is stored.
    std::string folder = session.Call("OpenFolder", group, folderName);
    if (folder.empty()) {
        session.Call("AddFolder", group, folderName, "F");
        folder = session.Call("OpenFolder", group, folderName);
    }
    if (folder.empty()) return stored;
    for (const TAttachmentObject* item : items) {
        const TDateTime now = Now();
        const std::int64_t nowUnix = DateTimeToUnixTime(now);
        // An absolute Unix time, or 0 for links that do not expire. Seven days add 7 * 86400 =
        // 604800 seconds. The cast comes before the multiplication because a 32-bit product would
        // overflow from 24856 days on.
        const std::int64_t expire =
            link.Expiration > 0 ? nowUnix + static_cast<std::int64_t>(link.Expiration) * 86400 : 0;
        // The name becomes a value in '&'-separated parameter strings, so a '&' or '=' in it must
        // be encoded or it would split the field.
        const std::string name = URLEncode(item->Name);
        const std::int64_t size = GetFileSizeEx(item->FileName);
        // Minutes since midnight: the fraction of a TDateTime is the part of the day gone by, so
        // .75 gives 0.75 * 1440 = 1080, which is 18:00.
        const std::int32_t minutes = static_cast<std::int32_t>(
            (now - static_cast<double>(static_cast<std::int64_t>(now))) * 1440.0);
        const std::string itemData = "EvnClass=F&EvnShareType=U&EvnRID=" + name +
                                     "&EvnTitle=" + name + "&EvnLocation=" + name +
                                     "&EvnComplete=" + std::to_string(size) +
                                     "&EvnStartDate=" + std::to_string(DateToJulianDay(now)) +
                                     "&EvnStartTime=" + std::to_string(minutes) +
                                     "&EvnExpire=" + std::to_string(expire) + "&" + link.GWParams;
        // Each call needs the id the one before it returned: the item, then its attachment, then
        // the attachment's path. An empty answer ends the work on this file and the loop goes on
        // with the next.
        const std::string itemId = session.Call("AddEventInfo", folder, itemData);
        if (itemId.empty()) continue;
        const std::string attData = "AttName=" + name + "&AttDesc=" + name +
                                    "&AttType=F&AttSize=" + std::to_string(size) +
                                    "&AttTime=" + std::to_string(nowUnix) + "&";
        const std::string attId = session.Call("AddAttachment", folder, itemId, attData);
        if (attId.empty()) continue;
        // The groupware only names the place; the file is moved there by this process. The same
        // function with "URL" as the last argument gives the link instead of the path.
        const std::string path = session.Call("GetAttachmentPath", folder, itemId, attId);
        if (path.empty() || !MoveFileTo(item->FileName, path)) continue;
        std::string url = session.Call("GetAttachmentPath", folder, itemId, attId, "URL");
        // The ticket gets the same expiry time as the item. It is encoded because it becomes a
        // query value: a '+' left in "T+1" would be read as a blank, so the link ends in "T%2B1".
        if (link.Anonymous) {
            const std::string ticket =
                session.Call("CreateTicket", folder,
                             "expire=" + std::to_string(expire) +
                                 "&rights=5&item=" + URLEncode(itemId + "/" + item->Name));
            url += "?ticket=" + URLEncode(ticket);
        }
        stored.push_back({item->Name, size, url});
    }
    return stored;
}

// The header or footer templates: the action's own, else the line of
// parcellink.dat.
std::string TemplatePair(const std::string& own, bool footer) {
    // The result is a "text;HTML" pair of template file names, not template text. An empty result
    // is valid and makes RenderTemplates use the built-in texts.
    if (!own.empty()) return own;
    std::string text = LoadFileToString(ConfigFolder() + "parcellink.dat");
    std::vector<std::string> lines;
    std::size_t pos = 0;
    // Reads at most two lines, the first for the header and the second for the footer. Trim also
    // takes off the '\r' of CRLF line ends. An empty text still gives one empty line, so asking
    // for the footer then needs the bounds check below.
    while (pos <= text.size() && lines.size() < 2) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        lines.push_back(Trim(text.substr(pos, end - pos)));
        pos = end + 1;
    }
    const std::size_t index = footer ? 1 : 0;
    return index < lines.size() ? lines[index] : std::string();
}

// Writes the text and HTML renderings of one template pair into temporary files;
// their names as a ';'-list, added to Made.
std::string RenderTemplates(const std::string& templates, bool footer,
                            const std::vector<TParcelLinkFile>& files, std::int32_t expiration,
                            std::vector<std::string>& made) {
    const std::string textFile = Trim(GetField(templates, 0, ';'));
    const std::string htmlFile = Trim(GetField(templates, 1, ';'));
    std::string list;
    // A rendering that cannot be saved is left out of the list, which may then hold one name or
    // none. Names go into made as well, because the caller has to delete the files once they have
    // been merged into the message.
    auto save = [&](const std::string& text, const char* ext) {
        const std::string name = UniqueTempName(ext);
        if (name.empty() || !SaveStringToFile(text, name)) return;
        made.push_back(name);
        if (!list.empty()) list += ';';
        list += name;
    };
    const std::string htmlTemplate = htmlFile.empty() ? std::string() : LoadFileToString(htmlFile);
    const std::string textTemplate = textFile.empty() ? std::string() : LoadFileToString(textFile);
    save(RenderParcelLinkText(htmlTemplate, true, footer, files, expiration), ".htm");
    save(RenderParcelLinkText(textTemplate, false, footer, files, expiration), ".txt");
    return list;
}

}  // namespace

TIsCalDAVEnabledHook& IsCalDAVEnabledHook() {
    static TIsCalDAVEnabledHook hook;
    return hook;
}

std::string RenderParcelLinkText(std::string_view templ, bool html, bool footer,
                                 const std::vector<TParcelLinkFile>& files,
                                 std::int32_t expiration) {
    // An empty template selects the built-in text, so a template file with no content has the same
    // effect as none configured.
    std::string text = templ.empty() ? DefaultText(html, footer) : std::string(templ);
    auto value = [html](std::string v) { return html ? XMLEncode(v, xetXML) : v; };
    const std::string open = "<parcellink:template>", close = "</parcellink:template>";
    const std::size_t a = text.find(open);
    // When there is no opening tag, b takes over npos from a, and the block is skipped. Only the
    // first template block is repeated per file.
    const std::size_t b = a == std::string::npos ? a : text.find(close, a);
    if (a != std::string::npos && b != std::string::npos) {
        const std::string part = text.substr(a + open.size(), b - a - open.size());
        std::string rows;
        for (std::size_t i = 0; i < files.size(); ++i) {
            std::string row = part;
            ReplaceEvery(row, "%index%", value(std::to_string(i + 1)));
            ReplaceEvery(row, "%file%", value(files[i].Name));
            ReplaceEvery(row, "%size%", value(FormatByteSize(files[i].Size)));
            ReplaceEvery(row, "%url%", files[i].Link);
            rows += row;
        }
        // The rows replace the block together with its tags; with no files the block simply
        // disappears.
        text.replace(a, b + close.size() - a, rows);
    }
    // A TDateTime counts days, so adding expiration gives the date directly. Without an expiry the
    // variable becomes empty.
    ReplaceEvery(text, "%expiredate%",
                 expiration > 0 ? value(FormatDateTime("ddddd", Now() + expiration)) : "");
    ReplaceEvery(text, "%expire%", value(std::to_string(expiration)));
    // With 7 days the expire block stays and the noexpire block goes; with 0 it is the other way
    // round. A negative value drops both.
    Blocks(text, "parcellink:expire", expiration >= 1);
    Blocks(text, "parcellink:noexpire", expiration == 0);
    return text;
}

// Works in a fixed order: extract the attachments to a work folder, mark those that qualify, strip
// them from the message, store the extracted copies, then add the link texts. Stripping leaves a
// backup of the message, which is deleted on success and moved back otherwise.
bool ApplyParcelLink(TSMTPConnection& conn, TContentFilterParcelLink& parcelLink) {
    if (!IsCalDAVEnabledHook().CallOr(false)) return false;
    const std::string message = conn.FileName.str();
    // The unique file name also provides a work folder name that no other run uses; both are
    // removed below.
    const std::string reserved = UniqueTempName(".tmp");
    const std::string work = reserved + ".d/";
    TAttachmentList list;
    ExtractMessageAttachments(message, work, list, false, false, false, false, 0);
    std::vector<const TAttachmentObject*> items;
    for (const auto& item : list) {
        const std::string type = LowerCase(item->ContentType);
        // S/MIME parts stay in the message: without its signature part a signed mail can no longer
        // be verified, and a pkcs7-mime part holds the signed or encrypted content itself.
        const bool signature = type.find("application/x-pkcs7-signature") != std::string::npos ||
                               type.find("application/x-pkcs7-mime") != std::string::npos;
        // A part with a Content-ID may be shown inside the HTML body, which refers to it by that
        // id, so it is not taken. Bodies, unnamed parts and incomplete ones are left as well.
        const bool take = !signature && !item->IsBody && !item->Name.empty() &&
                          Trim(item->ContentID).empty() && !item->Incomplete;
        // The mark tells the strip hook which parts to remove. The pointers in items refer to
        // objects owned by list, which must therefore live until StoreFiles is done.
        item->Action = take ? aaRemovable : aaNothing;
        if (take) items.push_back(item.get());
    }
    std::string kept;
    bool stripped = false;
    std::vector<TParcelLinkFile> stored;
    if (!items.empty()) {
        // Without an installed hook the answer is false and nothing is stored. On success kept
        // receives the name of the backup.
        stripped =
            RemoveInfectedAttachmentsHook().CallOr(false, message, list, false, false, "", &kept);
        if (stripped) stored = StoreFiles(conn, parcelLink, items);
    }
    std::error_code ec;
    // Must come after StoreFiles, which moves the extracted files out of this folder.
    fs::remove_all(work, ec);
    RemoveFile(reserved);
    // Covers both a message with nothing to take and a strip that did not happen; there is no
    // backup to deal with.
    if (!stripped) return false;
    bool ok = !stored.empty();
    std::vector<std::string> made;
    if (ok) {
        const std::string header = RenderTemplates(TemplatePair(parcelLink.HeaderFile, false),
                                                   false, stored, parcelLink.Expiration, made);
        const std::string footer = RenderTemplates(TemplatePair(parcelLink.FooterFile, true), true,
                                                   stored, parcelLink.Expiration, made);
        std::string result;
        AddMessageHeaderFooter(message, header, footer, &conn, false, result);
        // The merged message is a new file, and the connection switches to it only when one was
        // really made. Otherwise conn still names the old file, and the backup is put back under
        // that name below.
        if (!result.empty() && result != message)
            conn.FileName = result;
        else
            ok = false;
    }
    // The temporary texts are needed until AddMessageHeaderFooter has read them.
    for (const std::string& f : made) RemoveFile(f);
    if (!kept.empty()) {
        if (ok) {
            RemoveFile(kept);
        } else {
            // The message keeps its attachments.
            fs::rename(kept, message, ec);
            if (ec)
                LogLink("The attachments of " + message + " could not be put back from " + kept);
        }
    }
    if (!ok) LogLink("The attachment links of " + message + " were not made");
    // Reports whether files were stored, not whether the texts were added; ok covers the latter.
    return !stored.empty();
}

}  // namespace corvane
