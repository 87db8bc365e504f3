// The mailer object: composes one mail message (sender, recipients,
// subject, plain or HTML body, attachments, embedded images, extra header
// lines) and sends it through the small SMTP client of admin/MailUnit.h.
//
// Values that end up in a header line or an SMTP command (addresses,
// display names, the subject, the charset, custom header lines, file names
// and content ids) must not hold a CR, a LF or a NUL: the setters and add
// methods refuse such a value (false, nothing stored), and SendMail checks
// the whole message again before anything goes out. The body is
// dot-stuffed when it is set, so a line holding a lone "." never ends the
// SMTP data early.
//
// The login goes over STARTTLS only to a server that proves who it is (see
// admin/MailUnit.h); Trust says whom to believe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "admin/AutoObject.h"
#include "net/tls/ServerTrust.h"

namespace corvane {

// The header an address goes to.
enum TMailerAddressKind : std::int32_t {
    makTo = 0,
    makCc = 1,
    makReplyTo = 2,
    makBcc = 3,
};

// One file to attach; a ContentID marks an embedded image.
struct TMailerAttachment {
    std::string FileName;
    std::string ContentID;
};

// Created for the ProgID "CorvaneServer.Mailer"; it has no remote form.
// Dispatched names: get_ and set_ with fromaddress, fromname, remotehost,
// bodytext, subject, mailfrom, recipients, charset,
// contenttransferencoding, ishtml, helo, username, password, tlscafile,
// tlscapath, tlsservercert, tlsnoverify (get_ only: response, result);
// addrecipient, addaddress, addcc, addbcc, addreplyto,
// addnameaddress, addattachment, addembeddedimage, addcustomheader,
// appendbodyfromfile, getbodyvalue, encodeheader, resetrecipients, reset,
// sendmail.
class TMailer : public TAutoObject {
  public:
    TMailer() = default;

    // Reset, then the base's set-up.
    void Initialize() override;
    std::string_view TraceClassName() const override { return "TMailer"; }

    // RemoteHost "localhost", every other field empty, IsHTML false,
    // Attachments empty, Result 0, Trust the default (verified against the
    // system's trust store); Username and Password are kept.
    void Reset();
    // Empties Recipients, ToList, CcList and ReplyToList.
    void ResetRecipients();

    // Adds one address, the display name and the address in either order
    // (the one holding '@' is the address): the envelope entry "<address>;"
    // to Recipients (not for Reply-To), and the header entry "Name
    // <address>; " to ToList, CcList or ReplyToList (not for Bcc; any other
    // kind adds only the envelope entry). False, adding nothing, when
    // either text holds a line break.
    bool AddAddress(std::string_view first, std::string_view second, std::int32_t kind);
    // Appends a file to attach (empty ContentID) or an embedded image.
    bool AddAttachment(std::string_view fileName);
    bool AddEmbeddedImage(std::string_view fileName, std::string_view contentID);
    // Appends Line, trimmed, then CR LF, to CustomHeaders. False for a line
    // that is empty after trimming or holds a line break.
    bool AddCustomHeader(std::string_view line);
    // Appends the dot-stuffed content of the file to BodyText; a file that
    // cannot be read appends nothing.
    bool AppendBodyFromFile(std::string_view fileName);
    // Stores the dot-stuffed Text as BodyText.
    bool SetBodyText(std::string_view text);
    // Stores Value in one of the header fields (FromAddress, FromName,
    // Subject, MailFrom, Recipients, Charset, ContentTransferEncoding,
    // HeloName, RemoteHost); false, storing nothing, when it holds a line
    // break.
    static bool SetHeaderValue(std::string& field, std::string_view value);

    // "=?" + Charset ("us-ascii" when empty) + "?Q?" + Text in RFC 2047 Q
    // form + "?=".
    std::string EncodeHeader(std::string_view text) const;

    // The whole message text: headers, body and the attachment parts, with
    // the boundary given (SendMail draws a random one). Finishes ToList,
    // CcList, ReplyToList and CustomHeaders in place. Raises Exception when
    // a header value holds a line break.
    std::string ComposeMessage(std::string_view boundary);
    // Composes and sends the message; sets Response and Result: 1 sent, -2
    // no connection, -3 the server refused a step, -1 the message could
    // not be composed (a header value holding a line break, or a failure
    // while composing). True when Result is 0 or more.
    bool SendMail();

    // Every line of Text that begins with "." gets a second ".".
    static std::string DotStuff(std::string_view text);
    // "--=" followed by two random numbers from 0 to 4,294,967,294.
    static std::string MakeBoundary();

    std::string RemoteHost;
    std::string FromName;
    std::string FromAddress;
    std::string BodyText;
    std::string Subject;
    std::string Recipients;
    std::string ToList;
    std::string CcList;
    std::string Response;
    std::string CustomHeaders;
    std::string MailFrom;
    std::string ReplyToList;
    std::string Charset;
    std::string ContentTransferEncoding;
    bool IsHTML = false;
    std::string HeloName;
    std::vector<TMailerAttachment> Attachments;
    std::int32_t Result = 0;
    std::string Username;
    std::string Password;
    // Whom the STARTTLS handshake trusts: by default a server whose chain
    // verifies against the system's trust store, with a certificate issued
    // for the host of RemoteHost. Set through tlscafile and tlscapath (the
    // authorities of a private server), tlsservercert (exactly that server
    // certificate) and tlsnoverify (any certificate: whoever sits between
    // can read the login).
    TTLSServerTrust Trust;

  protected:
    std::span<const TMethodRow> MethodTable() const override;
};

}  // namespace corvane
