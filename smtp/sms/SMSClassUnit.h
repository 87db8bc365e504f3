// Short messages over a GSM modem.
//
// TGSMSMSClass holds one short message and converts it to and from the PDU
// form that GSM modems exchange in PDU mode: an SMS-SUBMIT to send, an
// SMS-SUBMIT or SMS-DELIVER read back, each preceded by the service-centre
// address field and written as upper-case hexadecimal text. It knows the
// three alphabets (GSM 7-bit with its escape table, 8-bit data, UCS-2), the
// user data header with the concatenation element, addresses with their
// type of address, and the service-centre time stamp with its zone.
//
// TSMSClass drives one modem on a serial port with AT commands: it opens
// the port, initialises the modem (echo off, SIM PIN, service centre, PDU
// mode), sends messages built by TGSMSMSClass, lists the stored messages and
// deletes them. Every command and every reply goes to a log handler; the
// argument of a PIN command is masked there and never appears in the log.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/SysDateTime.h"
#include "platform/rtl/TObject.h"
#include "smtp/sms/SerialPort.h"

namespace corvane {

enum TSMSType : std::uint8_t { smstDeliver, smstSubmit, smstUnknown };

#pragma pack(push, 1)
// Segmentation and reassembly of a concatenated message: the information
// element's length byte, the reference number, the number of parts, this
// part's sequence number, and the user data header length less 4.
struct TSMSSAR {
    std::uint8_t Length;
    std::uint8_t Reference;
    std::uint8_t Total;
    std::uint8_t Sequence;
    std::uint8_t HeaderRest;
};
#pragma pack(pop)
static_assert(sizeof(TSMSSAR) == 5);

// The largest user data of one message, in octets, and in septets for the
// GSM 7-bit alphabet.
constexpr std::size_t kSMSMaxUserDataOctets = 140;
constexpr std::size_t kSMSMaxSeptets = 160;

class TGSMSMSClass : public TObject {
  public:
    // Destination number when building; originator number when parsing.
    std::string Number;
    std::int32_t Reserved = 0;
    // The user data header without its length octet; empty means none.
    std::string UserDataHeader;
    bool HasUDH = false;
    // UTF-8 for UCS-2 messages, the raw bytes for 8-bit messages, the
    // decoded characters (as UTF-8) for 7-bit messages.
    std::string Text;
    // The service-centre time stamp of a received SMS-DELIVER, in local time.
    TDateTime TimeStamp = 0;
    std::int32_t ProtocolID = 0;
    // TP-DCS; bits 2-3 select the alphabet: 0 GSM 7-bit, 4 8-bit, 8 UCS-2.
    std::int32_t DataCoding = 4;
    TSMSType MessageType = smstSubmit;

    // A cleared message.
    TGSMSMSClass();

    // Number, UserDataHeader and Text empty, ProtocolID 0, DataCoding 4
    // (8-bit), MessageType smstSubmit, HasUDH false, TimeStamp 0.
    void Clear();

    // The hexadecimal PDU of an SMS-SUBMIT to Number with the current
    // fields, without a service-centre address (the modem's own is used) and
    // with a validity of 24 hours. A 7-bit text that the GSM alphabet cannot
    // write goes as UCS-2 (DataCoding gets bit 8). '' when Number holds no
    // digits or anything but digits after its '+' or "00", or when the user
    // data would not fit into one message.
    std::string BuildPDU();

    // Fills the fields from a received hexadecimal PDU (service-centre
    // address field first). False when the text is no hexadecimal octet
    // string or ends before the user data; the fields read so far stay set.
    bool ParsePDU(std::string_view pdu);

    // SAR of the concatenation element (8-bit reference) at the end of the
    // user data header: true with SAR filled from the header's last five
    // bytes when the header has at least five and the fifth from the end is
    // the element identifier 0; else false with SAR all zero.
    bool GetSAR(TSMSSAR& sar) const;

    // --- Operations on their arguments only.

    // Number as semi-octet digits (pairs swapped, 'F' after an odd count),
    // its type of address (145 international for a leading '+' or "00",
    // else 129) and its digit count.
    static void EncodeAddress(std::string_view number, std::string& digits,
                              std::int32_t& typeOfAddress, std::int32_t& digitCount);
    // The number that the hexadecimal Digits of an address field with N
    // digits and type T write: alphanumeric senders decoded from GSM 7-bit,
    // other numbers with their semi-octets swapped back, cut to N, and with
    // '+' in front for international numbers.
    static std::string DecodeAddress(std::string_view digits, std::int32_t n, std::int32_t t);
    // The local date-time of a service-centre time stamp (14 hexadecimal
    // digits: year, month, day, hour, minute, second, zone, each as two
    // swapped decimal digits; the zone in quarter hours, bit 3 of its octet
    // the sign); a stamp that is no valid date and time gives the current
    // time.
    static TDateTime DecodeTimeStamp(std::string_view digits);
    // The septets of Text (each character's low 7 bits, as they are) packed
    // into ceil(7 n / 8) octets.
    static std::string Pack7Bit(std::string_view text);
    // One character per 7 bits of Bytes (including the one that the top
    // bits of every seventh byte complete), cut to Limit characters.
    static std::string Unpack7Bit(std::string_view bytes, std::size_t limit);
    // The GSM 7-bit characters of Text as UTF-8: each code as its code point
    // of the default alphabet, an escape with the next code as the character
    // of the extension table (an escape before any other code stays an
    // escape and the code is dropped).
    static std::string GSMToText(std::string_view text);
    // The GSM 7-bit codes that write the ASCII Text (extension characters as
    // an escape and their code); false when a character has no GSM form.
    static bool TextToGSM(std::string_view text, std::string& septets);
    // True when every character's code equals its code point in the default
    // alphabet, so that the text needs no conversion.
    static bool IsPlainGSM(std::string_view text);
};

// The log handler of a modem: a text and its level.
using TSMSLogEvent = std::function<void(const std::string& text, std::int32_t level)>;
// The wait handler of a modem: pauses for the given milliseconds.
using TSMSWaitEvent = std::function<void(std::uint32_t milliseconds)>;

class TSMSClass : public TObject {
  public:
    TSerialPortHandle Port;
    // The serial device path.
    std::string Device;
    // The SIM PIN; empty means no PIN is offered. Only digits are sent.
    std::string PIN;
    // The service-centre number; empty means the modem's own.
    std::string ServiceCentre;
    // The wait for each reply byte, in milliseconds.
    std::int32_t Timeout = 12000;
    std::int32_t Reserved = 0;
    bool Opened = false;
    bool Initialized = false;
    // Receives every log line; null means no logging.
    TSMSLogEvent OnLog;
    bool LastReplyEmpty = false;
    std::string LastReply;
    // Runs the pauses of the dialogue; null means Sleep.
    TSMSWaitEvent OnWait;

    TSMSClass();
    // Closes the port.
    ~TSMSClass() override;
    TSMSClass(const TSMSClass&) = delete;
    TSMSClass& operator=(const TSMSClass&) = delete;

    // Passes Text and Level to OnLog when it is set.
    void Log(const std::string& text, std::int32_t level);

    // Opens Device at 115200 bits/s, 8 data bits, no parity, one stop bit,
    // no hardware flow control; logs the outcome and sets Opened.
    void Open();
    // Closes an open port, logs "Device closed" and waits a second.
    void Close();
    // Discards pending input and output.
    void FlushInput();

    // Writes Text (after discarding stale input when Flush) and logs its
    // first line and length; true when the whole text was written.
    bool SendCommand(std::string_view text, bool flush);
    // Reads a reply byte by byte until a final result line (OK, ERROR,
    // +CMS ERROR, +CME ERROR), a byte time-out, MaxLen bytes (when > 0),
    // 2048 bytes or the reply's overall deadline; keeps it in LastReply and
    // logs its first line and length.
    std::string ReadReply(std::int32_t maxLen);
    // True when Reply holds the final result "OK".
    static bool IsOK(std::string_view reply);

    // The AT initialisation: AT, ATE0, the SIM PIN when asked for, the
    // service centre, PDU mode. True when the modem answered AT and took
    // PDU mode; logs "Device initialized" or "Device initialization error".
    bool Initialize();
    // AT+CMGF=0; true when OK.
    bool SetPDUMode();
    // AT+CSMS=0; true when OK.
    bool SelectMessageService();
    // Sends PDU, or Msg.BuildPDU() when PDU is empty, with AT+CMGS: true when
    // the modem answers OK. False without sending anything when the PDU is
    // empty or no hexadecimal octet string.
    bool SendMessage(TGSMSMSClass& msg, std::string_view pdu = {});
    // AT+CMGD=Index; true when OK.
    bool DeleteMessage(std::int32_t index);
    // Lists all stored messages (AT+CMGL=4) into List as PDU + ";" + index,
    // deleting each at once when Delete; true when the listing ended OK.
    bool ListMessages(std::vector<std::string>& list, bool deleteListed);

  private:
    void Wait(std::uint32_t milliseconds);
};

// The SMS of a queue file's second line (a hexadecimal PDU) for the queue
// listing: its number, its text and whether it is an 8-bit (binary)
// message. False when the line is no PDU.
bool DecodeSMSQueueText(std::string_view pdu, std::string& number, std::string& text, bool& binary);

}  // namespace corvane
