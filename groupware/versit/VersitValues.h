// The versit values held in small records: attendees, attachments, alarms
// and free/busy periods of calendars, the parts of a vCard, and the texts
// written for each member of the value enumerations.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "groupware/versit/VersitTypes.h"
#include "platform/rtl/SysDateTime.h"

namespace corvane {

enum TVersitCalendarType : uint8_t { vctEvent, vctToDo, vctJournal, vctFreeBusy };
enum TVersitClass : uint8_t { vcPublic, vcPrivate, vcConfidential };
enum TVersitStatus : uint8_t {
    vsNone,
    vsTENTATIVE,
    vsCONFIRMED,
    vsCANCELLED,
    vsNEEDSACTION,
    vsCOMPLETED,
    vsINPROCESS,
    vsDRAFT,
    vsFINAL,
    vsACCEPTED,
    vsDECLINED,
    vsDELEGATED
};
enum TVersitTransp : uint8_t { vtOPAQUE, vtTRANSPARENT };
enum TVersitRole : uint8_t { vrAttendee, vrOrganizer, vrOwner, vrDelegate };
enum TAlarmAction : uint8_t { aaAudio, aaDisplay, aaEmail, aaProcedure, aaNone };
enum TVersitAddress : uint8_t { vcNone, vcDOM, vcINTL, vcPOSTAL, vcPARCEL, vcHOME, vcWORK, vcPREF };
enum TVersitPhone : uint8_t {
    vpNone,
    vpPREF,
    vpWORK,
    vpHOME,
    vpVOICE,
    vpFAX,
    vpMSG,
    vpCELL,
    vpPAGER,
    vpBBS,
    vpMODEM,
    vpCAR,
    vpISDN,
    vpVIDEO,
    vpPCS
};
enum TVersitEmail : uint8_t {
    veINTERNET,
    veAOL,
    veAppleLink,
    veATTMail,
    veCIS,
    veeWorld,
    veIBMMail,
    veMCIMail,
    vePOWERSHARE,
    vePRODIGY,
    veTLX,
    veX400,
    vePREF
};
enum TVersitIM : uint8_t { vimPERSONAL, vimBUSINESS, vimHOME, vimWORK, vimMOBILE, vimPREF };
enum TVersitKind : uint8_t { vkIndividual, vkGroup, vkOrg };
enum TVersitValue : uint8_t { vtURL, vtBinary };

// The text of each member, at its ordinal. The empty texts are found for a
// missing attribute: a status, address or phone type reads as its None
// member and a missing ACTION as aaNone.
extern const std::vector<std::string> kVersitCalendarTypeNames;
extern const std::vector<std::string> kVersitClassNames;
extern const std::vector<std::string> kVersitStatusNames;
extern const std::vector<std::string> kVersitTranspNames;
extern const std::vector<std::string> kVersitRoleNames;
extern const std::vector<std::string> kAlarmActionNames;
extern const std::vector<std::string> kVersitAddressNames;
extern const std::vector<std::string> kVersitPhoneNames;
extern const std::vector<std::string> kVersitEmailNames;
extern const std::vector<std::string> kVersitIMNames;
extern const std::vector<std::string> kVersitKindNames;

struct TvAttendee {
    std::string Email;  // without "mailto:"
    std::string Name;   // CN
    TVersitStatus Status = vsNone;
    std::string Role;
    bool RSVP = false;
    std::string AttendeeID;  // the stored attendee row, for the conversions
};
using TvAttendees = std::vector<TvAttendee>;
using PvAttendee = TvAttendee*;

struct TvAttachment {
    TVersitValue Kind = vtURL;
    std::string FileName;
    std::string Data;  // the reference, or the content for vtBinary
    std::string FormatType;
};
using TvAttachments = std::vector<TvAttachment>;
using PvAttachment = TvAttachment*;

// Trigger is an offset in days (IsRelativeDays), positive before its
// reference moment, or an absolute local date-time. LastAck 0 is never.
struct TvAlarm {
    TAlarmAction Action = aaAudio;
    TDateTime Trigger = 0;
    TDateTime LastAck = 0;
    std::string Description;
    std::string Target;
    // The property lines of a VALARM the fields do not hold (REPEAT,
    // DURATION, an attachment with its parameters ...), each ended by CR LF.
    std::string Kept;
};
using PvAlarm = TvAlarm*;

struct TvFreeBusy {
    TDateTime StartTime = 0;
    TDateTime EndTime = 0;
    bool Busy = false;
    bool Free = false;
};
using PvFreeBusy = TvFreeBusy*;

struct TvCardName {
    std::string LastName;
    std::string FirstName;
    std::string MiddleName;
    std::string Prefix;
    std::string Suffix;
};

struct TvCardPhone {
    std::array<bool, 15> Types{};
    std::string Number;
};

struct TvCardAddress {
    std::array<bool, 8> Types{};
    std::string POBox;
    std::string Extended;
    std::string Street;
    std::string Locality;
    std::string Region;
    std::string PostalCode;
    std::string Country;
    std::string Label;
};
using TvCardAddresses = std::vector<TvCardAddress>;

struct TvCardEmail {
    TVersitEmail Kind = veINTERNET;
    std::string Address;
    std::string DisplayName;
};

struct TvCardIM {
    TVersitIM Kind = vimPERSONAL;
    std::string Address;
};

struct TvCardPicture {
    std::string Data;
    std::string ImageType;
};

struct TvCardOrg {
    std::string Title;
    std::string Role;
    TvCardPicture Logo;
    std::string Organization;
    std::string Unit;
    std::string SubUnit;
};

// Text without a leading "mailto:" in any letter case.
std::string StripMailto(std::string_view text);

// One ATTENDEE property: mailto: and the address, with CN, ROLE, RSVP=TRUE
// and PARTSTAT when set.
void AddAttendee(TVersitParser& parser, const TvAttendee* attendee);
// Reads an ATTENDEE item; AttendeeID stays as it was.
void ParseAttendee(const TVersitItem& item, TvAttendee& attendee);

// One ATTACH property (base64 for binary content); nothing for empty data.
void AddAttachment(TVersitParser& parser, const TvAttachment* attachment);
void ParseAttachment(const TVersitItem& item, TvAttachment& attachment);

// iCalendar (syntax 0): the VALARM component text without its BEGIN: and
// without a final line break, for a BEGIN property of the parent written
// with vePlain. vCalendar 1.0 (syntax 1): the UTC moment the alarm runs,
// |start| - Trigger, for an AALARM or DALARM value.
std::string FormatAlarm(const TvAlarm* alarm, int32_t syntax, TDateTime start, bool relatedToEnd);
// Reads a VALARM text (syntax 0) or the value of the property propName
// (syntax 1). A trigger related to the other end of the event than the
// caller keeps is moved by the event's span, finish - start.
void ParseAlarm(std::string_view text, int32_t syntax, std::string_view propName, TDateTime start,
                TDateTime finish, bool relatedToEnd, TvAlarm& alarm);

// start "/" end, both UTC date-times.
std::string FormatFreeBusy(const TvFreeBusy* period);
// Reads the first period of a FREEBUSY value; an end given as a duration
// reads as 0.
void ParseFreeBusy(std::string_view text, TvFreeBusy& period);

}  // namespace corvane
