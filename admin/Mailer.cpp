#include "admin/Mailer.h"

#include "admin/MailUnit.h"
#include "platform/codec/Base64.h"
#include "platform/mime/Addresses.h"
#include "platform/mime/EncodedWords.h"
#include "platform/mime/RFC822Date.h"
#include "platform/os/SecureRandom.h"
#include "platform/os/WholeFile.h"
#include "platform/rtl/Exception.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

constexpr std::string_view kCRLF = "\r\n";

// The name after the last '/'.
std::string_view FileNamePart(std::string_view path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The extension without its dot, '' when the name has none.
std::string_view FileExtension(std::string_view path) {
    const std::string_view name = FileNamePart(path);
    const std::size_t dot = name.find_last_of('.');
    return dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
}

// A header list finished for its line: trimmed, one trailing ';' dropped.
std::string FinishList(std::string_view list) {
    std::string s = Trim(list);
    if (!s.empty() && s.back() == ';') s.pop_back();
    return s;
}

void CheckHeaderValue(std::string_view value, std::string_view what) {
    if (HasLineBreak(value)) {
        throw Exception("Line break in the " + std::string(what) + " refused");
    }
}

}  // namespace

void TMailer::Initialize() {
    Reset();
    TAutoObject::Initialize();
}

void TMailer::Reset() {
    RemoteHost = "localhost";
    FromName.clear();
    FromAddress.clear();
    BodyText.clear();
    Subject.clear();
    Recipients.clear();
    ToList.clear();
    CcList.clear();
    Response.clear();
    CustomHeaders.clear();
    MailFrom.clear();
    ReplyToList.clear();
    Charset.clear();
    ContentTransferEncoding.clear();
    IsHTML = false;
    HeloName.clear();
    Attachments.clear();
    Result = 0;
    Trust = TTLSServerTrust();
}

void TMailer::ResetRecipients() {
    Recipients.clear();
    ToList.clear();
    CcList.clear();
    ReplyToList.clear();
}

std::string TMailer::DotStuff(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 16);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '.' && (i == 0 || text[i - 1] == '\n')) out += '.';
        out += text[i];
    }
    return out;
}

std::string TMailer::MakeBoundary() {
    return "--=" + std::to_string(SecureRandomBelow(4294967295u)) +
           std::to_string(SecureRandomBelow(4294967295u));
}

bool TMailer::SetHeaderValue(std::string& field, std::string_view value) {
    if (HasLineBreak(value)) return false;
    field.assign(value);
    return true;
}

bool TMailer::SetBodyText(std::string_view text) {
    BodyText = DotStuff(text);
    return true;
}

bool TMailer::AppendBodyFromFile(std::string_view fileName) {
    BodyText += DotStuff(LoadFileToString(fileName));
    return true;
}

bool TMailer::AddAddress(std::string_view firstIn, std::string_view secondIn, std::int32_t kind) {
    if (HasLineBreak(firstIn) || HasLineBreak(secondIn)) return false;
    std::string first(firstIn);
    std::string second(secondIn);
    if (first.empty()) std::swap(first, second);
    if (second.find('@') != std::string::npos && first.find('@') == std::string::npos) {
        std::swap(first, second);
    }
    const std::string bracketed = ExtractAddress(first, false);
    if (kind != makReplyTo) Recipients += bracketed + ";";
    const std::string entry = Trim(second + " " + bracketed) + "; ";
    switch (kind) {
        case makTo:
            ToList += entry;
            break;
        case makCc:
            CcList += entry;
            break;
        case makReplyTo:
            ReplyToList += entry;
            break;
        default:
            break;
    }
    return true;
}

bool TMailer::AddAttachment(std::string_view fileName) {
    return AddEmbeddedImage(fileName, {});
}

bool TMailer::AddEmbeddedImage(std::string_view fileName, std::string_view contentID) {
    if (HasLineBreak(fileName) || HasLineBreak(contentID)) return false;
    Attachments.push_back({std::string(fileName), std::string(contentID)});
    return true;
}

bool TMailer::AddCustomHeader(std::string_view line) {
    const std::string trimmed = Trim(line);
    // An empty line would end the header block; a line break would add a
    // header the caller did not pass through here.
    if (trimmed.empty() || HasLineBreak(trimmed)) return false;
    CustomHeaders += trimmed + std::string(kCRLF);
    return true;
}

std::string TMailer::EncodeHeader(std::string_view text) const {
    return "=?" + (Charset.empty() ? std::string("us-ascii") : Charset) + "?Q?" +
           EncodeQuotedChars(text, true, false) + "?=";
}

std::string TMailer::ComposeMessage(std::string_view boundary) {
    CheckHeaderValue(Subject, "subject");
    CheckHeaderValue(FromName, "sender's name");
    CheckHeaderValue(FromAddress, "sender's address");
    CheckHeaderValue(ToList, "To list");
    CheckHeaderValue(CcList, "Cc list");
    CheckHeaderValue(ReplyToList, "Reply-To list");
    CheckHeaderValue(Charset, "charset");
    CheckHeaderValue(ContentTransferEncoding, "transfer encoding");
    CheckHeaderValue(boundary, "boundary");
    CheckHeaderValue(Recipients, "recipient list");
    CheckHeaderValue(MailFrom, "envelope sender");
    CheckHeaderValue(HeloName, "greeting name");
    CheckHeaderValue(RemoteHost, "server name");
    for (const TMailerAttachment& a : Attachments) {
        CheckHeaderValue(a.FileName, "attachment name");
        CheckHeaderValue(a.ContentID, "content id");
    }

    std::string m;
    m.reserve(BodyText.size() + 1024);
    m += "Date: " + GetRFC822DateNow(false, false) + std::string(kCRLF);
    m += "MIME-Version: 1.0\r\n";
    m += "Subject: " + Subject + std::string(kCRLF);
    m += "From: " + Trim(FromName + " " + ExtractAddress(FromAddress, false)) + std::string(kCRLF);
    ToList = FinishList(ToList);
    CcList = FinishList(CcList);
    ReplyToList = FinishList(ReplyToList);
    if (!ToList.empty()) m += "To: " + ToList + std::string(kCRLF);
    if (!CcList.empty()) m += "Cc: " + CcList + std::string(kCRLF);
    if (!ReplyToList.empty()) m += "Reply-To: " + ReplyToList + std::string(kCRLF);

    std::string bodyHeader = "Content-Type: ";
    bodyHeader += IsHTML ? "text/html" : "text/plain";
    if (!Charset.empty()) bodyHeader += "; charset=\"" + Charset + "\"";
    if (!ContentTransferEncoding.empty()) {
        bodyHeader += "\r\nContent-Transfer-Encoding: " + ContentTransferEncoding;
    }

    const bool multipart = !Attachments.empty();
    const std::string delimiter = "--" + std::string(boundary);
    if (multipart) {
        m += "Content-Type: multipart/mixed; boundary=\"" + std::string(boundary) + "\"";
    } else {
        m += bodyHeader;
    }
    // Every custom line was checked when it was added; a line holding a bare
    // CR or LF, or an empty line, may still have come in through the field.
    const std::string custom = Trim(CustomHeaders);
    if (!custom.empty()) {
        std::size_t pos = 0;
        while (pos <= custom.size()) {
            std::size_t end = custom.find(kCRLF, pos);
            if (end == std::string::npos) end = custom.size();
            const std::string_view line(custom.data() + pos, end - pos);
            if (line.empty() || HasLineBreak(line)) {
                throw Exception("Line break in a custom header refused");
            }
            pos = end + 2;
        }
        CustomHeaders = "\r\n" + custom;
        m += CustomHeaders;
    }
    m += "\r\n\r\n";

    if (multipart) m += delimiter + "\r\n" + bodyHeader + "\r\n\r\n";
    m += BodyText;
    m += "\r\n\r\n";
    for (const TMailerAttachment& a : Attachments) {
        const std::string type = a.ContentID.empty()
                                     ? std::string("application/octet-stream")
                                     : "image/" + LowerCase(FileExtension(a.FileName));
        m += delimiter + "\r\n";
        m += "Content-Type: " + type + "; name=\"" + std::string(FileNamePart(a.FileName)) +
             "\"\r\n";
        m += "Content-Transfer-Encoding: base64\r\n";
        if (!a.ContentID.empty()) m += "Content-ID: " + a.ContentID + "\r\n";
        m += "\r\n";
        std::string encoded;
        Base64EncodeFile(nullptr, a.FileName, &encoded, false);
        m += encoded;
        m += "\r\n";
    }
    if (multipart) m += delimiter + "--\r\n";
    return m;
}

bool TMailer::SendMail() {
    Response.clear();
    Result = -1;
    try {
        const std::string message = ComposeMessage(MakeBoundary());
        if (SendSMTPMail(Response, RemoteHost, message, MailFrom, Recipients, HeloName, Username,
                         Password, &Trust)) {
            Result = 1;
        } else if (Response.rfind("Could not connect to host ", 0) == 0) {
            Result = -2;
        } else {
            Result = -3;
        }
    } catch (const Exception& e) {
        Response = e.Message();
        Result = -1;
    } catch (...) {
        Result = -1;
    }
    return Result >= 0;
}

namespace {

// The add methods of one address kind each (AddNameAddress takes the kind
// number: 0 To, 1 Cc, 2 Reply-To, 3 Bcc).
template <TMailerAddressKind Kind>
void DispatchAddAddress(TMailer& mailer, const TDispatchArgs& args, TVariant& result) {
    const std::string first = args.Text(0);
    result = mailer.AddAddress(first, args.Text(1), Kind);
}

// The STARTTLS trust: the file names of a named authority, a folder of
// authorities or the server's own certificate, and the switch that turns
// the check off.
template <std::string TTLSServerTrust::*Field>
void DispatchGetTrustFile(TMailer& mailer, const TDispatchArgs&, TVariant& result) {
    result = mailer.Trust.*Field;
}
template <std::string TTLSServerTrust::*Field>
void DispatchSetTrustFile(TMailer& mailer, const TDispatchArgs& args, TVariant& result) {
    mailer.Trust.*Field = args.Text(0);
    result = true;
}
void DispatchGetNoVerify(TMailer& mailer, const TDispatchArgs&, TVariant& result) {
    result = !mailer.Trust.VerifyServer;
}
void DispatchSetNoVerify(TMailer& mailer, const TDispatchArgs& args, TVariant& result) {
    mailer.Trust.VerifyServer = !args.Bool(0);
    result = true;
}

}  // namespace

std::span<const TMethodRow> TMailer::MethodTable() const {
    using T = TMailer;
    // The setters of the header fields refuse a line break where the value
    // reaches a header line or an SMTP command; get_response and
    // get_result have no setter.
    static constexpr TMethodRow kRows[] = {
        Getter<&T::FromAddress>("get_FromAddress"),
        SetterVia<&T::FromAddress, &T::SetHeaderValue>("set_FromAddress"),
        Getter<&T::FromName>("get_FromName"),
        SetterVia<&T::FromName, &T::SetHeaderValue>("set_FromName"),
        Getter<&T::RemoteHost>("get_RemoteHost"),
        SetterVia<&T::RemoteHost, &T::SetHeaderValue>("set_RemoteHost"),
        Getter<&T::Subject>("get_Subject"),
        SetterVia<&T::Subject, &T::SetHeaderValue>("set_Subject"),
        Getter<&T::MailFrom>("get_MailFrom"),
        SetterVia<&T::MailFrom, &T::SetHeaderValue>("set_MailFrom"),
        Getter<&T::Recipients>("get_Recipients"),
        SetterVia<&T::Recipients, &T::SetHeaderValue>("set_Recipients"),
        Getter<&T::Charset>("get_Charset"),
        SetterVia<&T::Charset, &T::SetHeaderValue>("set_Charset"),
        Getter<&T::ContentTransferEncoding>("get_ContentTransferEncoding"),
        SetterVia<&T::ContentTransferEncoding, &T::SetHeaderValue>("set_ContentTransferEncoding"),
        Getter<&T::HeloName>("get_Helo"),
        SetterVia<&T::HeloName, &T::SetHeaderValue>("set_Helo"),
        Getter<&T::Username>("get_Username"),
        Setter<&T::Username>("set_Username"),
        Getter<&T::Password>("get_Password"),
        Setter<&T::Password>("set_Password"),
        Getter<&T::BodyText>("get_BodyText"),
        Method<&T::SetBodyText>("set_BodyText"),
        Getter<&T::IsHTML>("get_IsHTML"),
        Setter<&T::IsHTML>("set_IsHTML"),
        Getter<&T::Response>("get_Response"),
        Getter<&T::Result>("get_Result"),
        MethodBy<nullptr, &DispatchGetTrustFile<&TTLSServerTrust::CAFile>>("get_TLSCAFile"),
        MethodBy<nullptr, &DispatchSetTrustFile<&TTLSServerTrust::CAFile>>("set_TLSCAFile"),
        MethodBy<nullptr, &DispatchGetTrustFile<&TTLSServerTrust::CAPath>>("get_TLSCAPath"),
        MethodBy<nullptr, &DispatchSetTrustFile<&TTLSServerTrust::CAPath>>("set_TLSCAPath"),
        MethodBy<nullptr, &DispatchGetTrustFile<&TTLSServerTrust::ServerCertificate>>(
            "get_TLSServerCert"),
        MethodBy<nullptr, &DispatchSetTrustFile<&TTLSServerTrust::ServerCertificate>>(
            "set_TLSServerCert"),
        MethodBy<nullptr, &DispatchGetNoVerify>("get_TLSNoVerify"),
        MethodBy<nullptr, &DispatchSetNoVerify>("set_TLSNoVerify"),
        MethodBy<nullptr, &DispatchAddAddress<makTo>>("AddRecipient"),
        MethodBy<nullptr, &DispatchAddAddress<makTo>>("AddAddress"),
        MethodBy<nullptr, &DispatchAddAddress<makCc>>("AddCc"),
        MethodBy<nullptr, &DispatchAddAddress<makBcc>>("AddBcc"),
        MethodBy<nullptr, &DispatchAddAddress<makReplyTo>>("AddReplyTo"),
        Method<&T::AddAddress>("AddNameAddress"),
        Method<&T::AddAttachment>("AddAttachment"),
        Method<&T::AddEmbeddedImage>("AddEmbeddedImage"),
        Method<&T::AddCustomHeader>("AddCustomHeader"),
        Method<&T::AppendBodyFromFile>("AppendBodyFromFile"),
        Method<&T::DotStuff>("GetBodyValue"),
        Method<&T::EncodeHeader>("EncodeHeader"),
        MethodTrue<&T::ResetRecipients>("ResetRecipients"),
        MethodTrue<&T::Reset>("Reset"),
        Method<&T::SendMail>("SendMail"),
    };
    return kRows;
}

}  // namespace corvane
