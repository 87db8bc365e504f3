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

void TMailer::DispatchMethod(std::string_view name, const TDispatchArgs& args, TVariant& result) {
    // The text fields behind get_ and set_; a setter refuses a line break
    // where the value reaches a header line or an SMTP command.
    struct TTextProperty {
        std::string_view name;
        std::string TMailer::*field;
        bool header;
    };
    static constexpr TTextProperty kTextProperties[] = {
        {"fromaddress", &TMailer::FromAddress, true},
        {"fromname", &TMailer::FromName, true},
        {"remotehost", &TMailer::RemoteHost, true},
        {"subject", &TMailer::Subject, true},
        {"mailfrom", &TMailer::MailFrom, true},
        {"recipients", &TMailer::Recipients, true},
        {"charset", &TMailer::Charset, true},
        {"contenttransferencoding", &TMailer::ContentTransferEncoding, true},
        {"helo", &TMailer::HeloName, true},
        {"username", &TMailer::Username, false},
        {"password", &TMailer::Password, false},
        {"response", &TMailer::Response, false},
        {"bodytext", &TMailer::BodyText, false},
    };
    // The file names of the STARTTLS trust.
    struct TTrustProperty {
        std::string_view name;
        std::string TTLSServerTrust::*field;
    };
    static constexpr TTrustProperty kTrustProperties[] = {
        {"tlscafile", &TTLSServerTrust::CAFile},
        {"tlscapath", &TTLSServerTrust::CAPath},
        {"tlsservercert", &TTLSServerTrust::ServerCertificate},
    };
    if (name.starts_with("get_") || name.starts_with("set_")) {
        const bool get = name[0] == 'g';
        const std::string_view property = name.substr(4);
        if (property == "ishtml") {
            if (get) {
                result = IsHTML;
            } else {
                IsHTML = args.Bool(0);
                result = true;
            }
            return;
        }
        if (property == "result") {
            if (get) result = Result;
            return;
        }
        if (property == "tlsnoverify") {
            if (get) {
                result = !Trust.VerifyServer;
            } else {
                Trust.VerifyServer = !args.Bool(0);
                result = true;
            }
            return;
        }
        for (const TTrustProperty& p : kTrustProperties) {
            if (p.name != property) continue;
            if (get) {
                result = Trust.*p.field;
            } else {
                Trust.*p.field = args.Text(0);
                result = true;
            }
            return;
        }
        for (const TTextProperty& p : kTextProperties) {
            if (p.name != property) continue;
            if (get) {
                result = this->*p.field;
            } else if (property == "response") {
                // Read-only.
            } else if (property == "bodytext") {
                result = SetBodyText(args.Text(0));
            } else if (p.header) {
                result = SetHeaderValue(this->*p.field, args.Text(0));
            } else {
                this->*p.field = args.Text(0);
                result = true;
            }
            return;
        }
        return;
    }
    if (name == "addrecipient" || name == "addaddress") {
        result = AddAddress(args.Text(0), args.Text(1), makTo);
    } else if (name == "addcc") {
        result = AddAddress(args.Text(0), args.Text(1), makCc);
    } else if (name == "addbcc") {
        result = AddAddress(args.Text(0), args.Text(1), makBcc);
    } else if (name == "addreplyto") {
        result = AddAddress(args.Text(0), args.Text(1), makReplyTo);
    } else if (name == "addnameaddress") {
        // The kind numbers of the call: 0 To, 1 Cc, 2 Reply-To, 3 Bcc.
        result = AddAddress(args.Text(0), args.Text(1), args.Int(2));
    } else if (name == "addattachment") {
        result = AddAttachment(args.Text(0));
    } else if (name == "addembeddedimage") {
        result = AddEmbeddedImage(args.Text(0), args.Text(1));
    } else if (name == "addcustomheader") {
        result = AddCustomHeader(args.Text(0));
    } else if (name == "appendbodyfromfile") {
        result = AppendBodyFromFile(args.Text(0));
    } else if (name == "getbodyvalue") {
        result = DotStuff(args.Text(0));
    } else if (name == "encodeheader") {
        result = EncodeHeader(args.Text(0));
    } else if (name == "resetrecipients") {
        ResetRecipients();
        result = true;
    } else if (name == "reset") {
        Reset();
        result = true;
    } else if (name == "sendmail") {
        result = SendMail();
    }
}

}  // namespace corvane
