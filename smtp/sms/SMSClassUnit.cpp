#include "smtp/sms/SMSClassUnit.h"

#include <algorithm>
#include <array>
#include <chrono>

#include "platform/mime/RFC822Date.h"
#include "platform/os/OSLayer.h"
#include "platform/text/AsciiChars.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

// The GSM 7-bit default alphabet: the code point of every code. The escape
// code 27 stands for itself.
constexpr std::array<char16_t, 128> kGSMDefault = {
    0x0040, 0x00A3, 0x0024, 0x00A5, 0x00E8, 0x00E9, 0x00F9, 0x00EC,  //
    0x00F2, 0x00C7, 0x000A, 0x00D8, 0x00F8, 0x000D, 0x00C5, 0x00E5,  //
    0x0394, 0x005F, 0x03A6, 0x0393, 0x039B, 0x03A9, 0x03A0, 0x03A8,  //
    0x03A3, 0x0398, 0x039E, 0x001B, 0x00C6, 0x00E6, 0x00DF, 0x00C9,  //
    0x0020, 0x0021, 0x0022, 0x0023, 0x00A4, 0x0025, 0x0026, 0x0027,  //
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,  //
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  //
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,  //
    0x00A1, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  //
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,  //
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  //
    0x0058, 0x0059, 0x005A, 0x00C4, 0x00D6, 0x00D1, 0x00DC, 0x00A7,  //
    0x00BF, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  //
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,  //
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  //
    0x0078, 0x0079, 0x007A, 0x00E4, 0x00F6, 0x00F1, 0x00FC, 0x00E0,  //
};

constexpr char kEscape = 27;

// The extension table: the code after an escape and the character it gives.
struct ExtensionChar {
    char code;
    char16_t point;
};
constexpr std::array<ExtensionChar, 10> kGSMExtension = {{
    {10, 0x000C},
    {20, u'^'},
    {40, u'{'},
    {41, u'}'},
    {47, u'\\'},
    {60, u'['},
    {61, u'~'},
    {62, u']'},
    {64, u'|'},
    {101, 0x20AC},
}};

std::string HexOctet(std::int32_t value) {
    return IntToHexEven(value & 0xFF);
}

// True when a number to send is decimal digits after its leading "00" or
// '+'; anything else would not be a number in the address field.
bool IsSendableNumber(std::string_view number) {
    if (number.size() > 2 && number.substr(0, 2) == "00")
        number.remove_prefix(2);
    else if (!number.empty() && number[0] == '+')
        number.remove_prefix(1);
    return IsDecimalString(number);
}

// Reads octets from hexadecimal text; a read past the end gives 0 and is
// remembered.
class OctetReader {
  public:
    explicit OctetReader(std::string_view hex) : hex_(hex) {}
    std::int32_t Octet() {
        if (pos_ + 2 > hex_.size()) {
            pos_ = hex_.size();
            short_ = true;
            return 0;
        }
        const std::int32_t v = static_cast<std::int32_t>(HexToInt(hex_.substr(pos_, 2)));
        pos_ += 2;
        return v;
    }
    // The hexadecimal text of the next Count octets.
    std::string_view Take(std::size_t count) {
        const std::size_t want = count * 2;
        if (pos_ + want > hex_.size()) short_ = true;
        const std::string_view part = hex_.substr(std::min(pos_, hex_.size()), want);
        pos_ = std::min(pos_ + want, hex_.size());
        return part;
    }
    std::string_view Rest() const { return hex_.substr(pos_); }
    bool Short() const { return short_; }

  private:
    std::string_view hex_;
    std::size_t pos_ = 0;
    bool short_ = false;
};

// The value of two swapped decimal semi-octets; -1 when either is no digit.
std::int32_t SwappedDecimal(char high, char low) {
    if (!IsAsciiDigit(high) || !IsAsciiDigit(low)) return -1;
    return (low - '0') * 10 + (high - '0');
}

}  // namespace

// ---------------------------------------------------------------------------
// TGSMSMSClass

TGSMSMSClass::TGSMSMSClass() {
    Clear();
}

void TGSMSMSClass::Clear() {
    Number.clear();
    UserDataHeader.clear();
    Text.clear();
    ProtocolID = 0;
    DataCoding = 4;
    MessageType = smstSubmit;
    HasUDH = false;
    TimeStamp = 0;
}

void TGSMSMSClass::EncodeAddress(std::string_view number, std::string& digits,
                                 std::int32_t& typeOfAddress, std::int32_t& digitCount) {
    std::string n(number);
    if (n.size() > 2 && n.compare(0, 2, "00") == 0) n = '+' + n.substr(2);
    typeOfAddress = 129;
    if (!n.empty() && n[0] == '+') {
        typeOfAddress = 145;
        n.erase(0, 1);
    }
    digitCount = static_cast<std::int32_t>(n.size());
    if (n.size() % 2 != 0) n += 'F';
    for (std::size_t i = 0; i + 1 < n.size(); i += 2) std::swap(n[i], n[i + 1]);
    digits = std::move(n);
}

std::string TGSMSMSClass::DecodeAddress(std::string_view digits, std::int32_t n, std::int32_t t) {
    if (n < 0) n = 0;
    if ((t & 0x70) == 0x50) {
        // An alphanumeric address counts its semi-octets; only whole septets
        // are characters, so the spare bits of the last octet give none.
        const std::string chars =
            Unpack7Bit(HexToBytes(digits, 2), static_cast<std::size_t>(n) * 4 / 7);
        return IsPlainGSM(chars) ? chars : GSMToText(chars);
    }
    std::string s(digits);
    for (std::size_t i = 0; i + 1 < s.size(); i += 2) std::swap(s[i], s[i + 1]);
    if (s.size() > static_cast<std::size_t>(n)) s.resize(static_cast<std::size_t>(n));
    if ((t & 0x70) == 0x10) s.insert(0, 1, '+');
    return s;
}

TDateTime TGSMSMSClass::DecodeTimeStamp(std::string_view digits) {
    std::array<std::int32_t, 6> v{};
    bool valid = digits.size() >= 14;
    for (std::size_t i = 0; valid && i < v.size(); ++i) {
        v[i] = SwappedDecimal(digits[2 * i], digits[2 * i + 1]);
        valid = v[i] >= 0;
    }
    TDateTime date = 0, time = 0;
    if (!valid || !TryEncodeDate(2000 + v[0], v[1], v[2], date) ||
        !TryEncodeTime(v[3], v[4], v[5], 0, time))
        return Now();
    // The zone octet: its low semi-octet (written second) holds the sign in
    // bit 3 and the tens of the quarter hours, its high one the units.
    std::int32_t zoneMinutes = 0;
    const std::int32_t tens = HexDigitValue(digits[13]);
    if (IsAsciiDigit(digits[12])) {
        zoneMinutes = ((tens & 7) * 10 + (digits[12] - '0')) * 15;
        if (tens & 8) zoneMinutes = -zoneMinutes;
    }
    // The stamp is the service centre's local time: less its zone it is
    // UTC, and UTC less the bias is the local time here.
    return date + time - zoneMinutes / 1440.0 - GetTimeZoneBiasDays(0);
}

std::string TGSMSMSClass::Pack7Bit(std::string_view text) {
    std::string out((text.size() * 7 + 7) / 8, '\0');
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned c = static_cast<unsigned char>(text[i]) & 0x7F;
        const std::size_t bit = 7 * i;
        const std::size_t at = bit / 8;
        const unsigned shift = bit % 8;
        out[at] = static_cast<char>(static_cast<unsigned char>(out[at]) | ((c << shift) & 0xFF));
        if (shift > 1)
            out[at + 1] =
                static_cast<char>(static_cast<unsigned char>(out[at + 1]) | (c >> (8 - shift)));
    }
    return out;
}

std::string TGSMSMSClass::Unpack7Bit(std::string_view bytes, std::size_t limit) {
    const std::size_t count = std::min(bytes.size() * 8 / 7, limit);
    std::string out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t bit = 7 * i;
        const std::size_t at = bit / 8;
        const unsigned shift = bit % 8;
        unsigned v = static_cast<unsigned char>(bytes[at]) >> shift;
        if (shift > 1 && at + 1 < bytes.size())
            v |= static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 1])) << (8 - shift);
        out += static_cast<char>(v & 0x7F);
    }
    return out;
}

std::string TGSMSMSClass::GSMToText(std::string_view text) {
    std::u16string wide;
    wide.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = static_cast<char>(text[i] & 0x7F);
        if (c == kEscape && i + 1 < text.size()) {
            const char next = static_cast<char>(text[i + 1] & 0x7F);
            char16_t point = kGSMDefault[kEscape];
            for (const ExtensionChar& e : kGSMExtension)
                if (e.code == next) point = e.point;
            wide += point;
            ++i;
            continue;
        }
        wide += kGSMDefault[static_cast<unsigned char>(c)];
    }
    return WideToUtf8(wide);
}

bool TGSMSMSClass::TextToGSM(std::string_view text, std::string& septets) {
    // For every ASCII character its GSM code, its extension code with the
    // escape flag 0x80, or 0xFF when the alphabet has no such character.
    static const std::array<std::uint8_t, 128> kReverse = [] {
        std::array<std::uint8_t, 128> r{};
        r.fill(0xFF);
        for (const ExtensionChar& e : kGSMExtension)
            if (e.point < 128) r[e.point] = static_cast<std::uint8_t>(0x80 | e.code);
        for (std::size_t code = 0; code < kGSMDefault.size(); ++code)
            if (code != static_cast<std::size_t>(kEscape) && kGSMDefault[code] < 128)
                r[kGSMDefault[code]] = static_cast<std::uint8_t>(code);
        return r;
    }();
    septets.clear();
    septets.reserve(text.size());
    for (const char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u >= 128 || kReverse[u] == 0xFF) return false;
        if (kReverse[u] & 0x80) septets += kEscape;
        septets += static_cast<char>(kReverse[u] & 0x7F);
    }
    return true;
}

bool TGSMSMSClass::IsPlainGSM(std::string_view text) {
    // An escape always needs GSMToText: it changes the next character.
    return std::all_of(text.begin(), text.end(), [](char c) {
        const unsigned char u = static_cast<unsigned char>(c);
        return u < 128 && c != kEscape && kGSMDefault[u] == u;
    });
}

std::string TGSMSMSClass::BuildPDU() {
    if (!IsSendableNumber(Number)) return {};
    std::string address;
    std::int32_t toa = 0, count = 0;
    EncodeAddress(Number, address, toa, count);

    std::int32_t firstOctet = (MessageType == smstSubmit) ? 0x11 : 4;
    if (!UserDataHeader.empty()) {
        HasUDH = true;
        firstOctet |= 0x40;
    }
    const std::size_t h = UserDataHeader.size();
    if (h > 0 && h + 1 > kSMSMaxUserDataOctets) return {};
    std::string header;
    if (h > 0) header = static_cast<char>(h) + UserDataHeader;

    std::int32_t coding = DataCoding;
    std::string gsm;
    if ((coding & 0x0C) == 0 && (HasNonAscii(Text, maAbove) || !TextToGSM(Text, gsm))) coding |= 8;

    std::string userData;
    std::size_t length = 0;
    switch (coding & 0x0C) {
        case 0: {
            // The header and its length octet cover the first septets; their
            // place is kept with filler and then overwritten.
            const std::size_t fill = h > 0 ? h + 2 + h / 7 : 0;
            const std::string septets = std::string(fill, '\0') + gsm;
            if (septets.size() > kSMSMaxSeptets) return {};
            userData = Pack7Bit(septets);
            userData.replace(0, header.size(), header);
            length = septets.size();
            break;
        }
        case 4:
            userData = header + Text;
            length = userData.size();
            break;
        case 8:
            userData = header + WideToUTF16Bytes(Utf8ToWide(Text), true);
            length = userData.size();
            break;
        default:
            return {};
    }
    if (userData.size() > kSMSMaxUserDataOctets) return {};

    std::string pdu = "00";
    pdu += HexOctet(firstOctet);
    pdu += "00";
    pdu += HexOctet(count);
    pdu += HexOctet(toa);
    pdu += address;
    pdu += HexOctet(ProtocolID);
    pdu += HexOctet(coding);
    pdu += HexOctet(167);
    pdu += HexOctet(static_cast<std::int32_t>(length));
    pdu += BytesToHex(userData, true);
    return pdu;
}

bool TGSMSMSClass::ParsePDU(std::string_view pdu) {
    Clear();
    const std::string_view hex = TrimView(pdu);
    if (hex.size() % 2 != 0 || !IsHexString(hex)) return false;
    OctetReader in(hex);

    in.Take(static_cast<std::size_t>(in.Octet()));
    const std::int32_t firstOctet = in.Octet();
    switch (firstOctet & 3) {
        case 0:
            MessageType = smstDeliver;
            break;
        case 1:
            MessageType = smstSubmit;
            break;
        default:
            MessageType = smstUnknown;
            break;
    }
    HasUDH = (firstOctet & 0x40) != 0;
    const std::int32_t validityFormat = (firstOctet >> 3) & 3;
    if (MessageType == smstSubmit) in.Octet();

    const std::int32_t digitCount = in.Octet();
    const std::int32_t typeOfAddress = in.Octet();
    Number = DecodeAddress(in.Take(static_cast<std::size_t>(digitCount + 1) / 2), digitCount,
                           typeOfAddress);
    ProtocolID = in.Octet();
    DataCoding = in.Octet();
    // Bits 3-4 of an SMS-DELIVER are no validity-period format (loop
    // prevention and a spare bit), so a delivered message has no period.
    if (MessageType != smstDeliver && validityFormat != 0) in.Take(validityFormat == 2 ? 1 : 7);
    if (MessageType == smstDeliver) TimeStamp = DecodeTimeStamp(in.Take(7));
    const std::size_t udl = static_cast<std::size_t>(in.Octet());
    if (in.Short()) return false;

    const std::string data = HexToBytes(in.Rest(), 2);
    std::size_t h = 0;
    if (HasUDH && !data.empty()) {
        h = static_cast<unsigned char>(data[0]);
        UserDataHeader = data.substr(1, h);
    }
    // Octet alphabets: the header with its length octet comes first, then
    // the text, no fill between them; UDL counts both.
    const auto octets = [&]() {
        const std::size_t skip = HasUDH ? std::min(h + 1, data.size()) : 0;
        const std::size_t end = std::max(skip, std::min(udl, data.size()));
        return data.substr(skip, end - skip);
    };
    switch (DataCoding & 0x0C) {
        case 4:
            Text = octets();
            break;
        case 8:
            Text = WideToUtf8(Utf16BytesToWide(octets(), true));
            break;
        case 0: {
            std::string chars = Unpack7Bit(data, udl);
            if (HasUDH) chars.erase(0, std::min(h + h / 7 + 2, chars.size()));
            Text = IsPlainGSM(chars) ? chars : GSMToText(chars);
            break;
        }
        default:
            break;
    }
    return true;
}

bool TGSMSMSClass::GetSAR(TSMSSAR& sar) const {
    sar = TSMSSAR{};
    const std::size_t n = UserDataHeader.size();
    if (n < 5 || UserDataHeader[n - 5] != 0) return false;
    sar.Length = static_cast<std::uint8_t>(UserDataHeader[n - 4]);
    sar.Reference = static_cast<std::uint8_t>(UserDataHeader[n - 3]);
    sar.Total = static_cast<std::uint8_t>(UserDataHeader[n - 2]);
    sar.Sequence = static_cast<std::uint8_t>(UserDataHeader[n - 1]);
    sar.HeaderRest = static_cast<std::uint8_t>(n - 4);
    return true;
}

// ---------------------------------------------------------------------------
// TSMSClass

namespace {

constexpr std::size_t kReplyBufferSize = 2048;
// A reply may take this many byte time-outs in all, so a modem that sends
// one byte just before every time-out cannot hold the caller for long.
constexpr std::int32_t kReplyDeadlineFactor = 10;

constexpr std::string_view kOK = "\r\nOK\r\n";
constexpr std::array<std::string_view, 4> kFinalResults = {kOK, "\r\nERROR\r\n",
                                                           "\r\n+CMS ERROR:", "\r\n+CME ERROR:"};

// The text with the arguments of the commands that carry a SIM PIN or a
// facility password replaced by "****" (also inside a modem's echo), so
// that what is logged shows neither the secret nor its length.
std::string MaskSecrets(std::string_view text) {
    static constexpr std::array<std::string_view, 3> kSecretCommands = {
        "+CPIN=", "+CPWD=", "+CLCK="};
    const std::string upper = UpperCase(text);
    std::string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t hit = std::string::npos, len = 0;
        for (std::string_view cmd : kSecretCommands) {
            const std::size_t at = upper.find(cmd, pos);
            if (at < hit) {
                hit = at;
                len = cmd.size();
            }
        }
        if (hit == std::string::npos) break;
        const std::size_t argStart = hit + len;
        std::size_t argEnd = text.find_first_of("\r\n", argStart);
        if (argEnd == std::string::npos) argEnd = text.size();
        out.append(text.substr(pos, argStart - pos));
        out += "****";
        pos = argEnd;
    }
    out.append(text.substr(std::min(pos, text.size())));
    return out;
}

// The first line of Text (up to the first LF), trimmed.
std::string FirstLine(std::string_view text) {
    return Trim(text.substr(0, text.find('\n')));
}

}  // namespace

TSMSClass::TSMSClass() = default;

TSMSClass::~TSMSClass() {
    Close();
}

void TSMSClass::Log(const std::string& text, std::int32_t level) {
    if (OnLog) OnLog(text, level);
}

void TSMSClass::Wait(std::uint32_t milliseconds) {
    if (OnWait)
        OnWait(milliseconds);
    else
        Sleep(milliseconds);
}

void TSMSClass::Open() {
    if (Port.Handle >= 0) Close();
    Opened = false;
    Initialized = false;
    OpenSerialPort(Device, TS_115200, TBS_8, TP_NONE, TSB_1, false, Port);
    if (Port.Handle < 0) {
        Port.Handle = -1;
        Log("Device " + Device + " open error", 1);
        return;
    }
    Log("Device " + Device + " opened", 1);
    Opened = true;
}

void TSMSClass::Close() {
    if (Port.Handle < 0) return;
    Log("Device closed", 1);
    CloseSerialPort(Port);
    Port.Handle = -1;
    Opened = false;
    Initialized = false;
    Wait(1000);
}

void TSMSClass::FlushInput() {
    FlushSerialPort(Port);
}

bool TSMSClass::SendCommand(std::string_view text, bool flush) {
    if (flush) FlushInput();
    const bool written =
        WriteSerial(Port, text.data(), static_cast<std::int32_t>(text.size())) == 0;
    const std::string shown = MaskSecrets(text);
    Log(">>> " + FirstLine(shown) + " [" + std::to_string(shown.size()) + "]", 1);
    return written;
}

std::string TSMSClass::ReadReply(std::int32_t maxLen) {
    using Clock = std::chrono::steady_clock;
    const auto deadline =
        Clock::now() + std::chrono::milliseconds(static_cast<std::int64_t>(std::max(Timeout, 0)) *
                                                 kReplyDeadlineFactor);
    std::string reply;
    while (reply.size() < kReplyBufferSize) {
        if (maxLen > 0 && reply.size() >= static_cast<std::size_t>(maxLen)) break;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        char c = 0;
        const std::int32_t wait = static_cast<std::int32_t>(std::min<std::int64_t>(Timeout, left));
        if (ReadSerial(Port, &c, 1, wait) != 1) break;
        reply += c;
        if (c == '\n' &&
            std::any_of(kFinalResults.begin(), kFinalResults.end(),
                        [&](std::string_view r) { return reply.find(r) != std::string::npos; }))
            break;
    }
    LastReply = reply;
    LastReplyEmpty = reply.empty();
    const std::string shown = MaskSecrets(reply);
    Log("<<< " + FirstLine(TrimView(shown)) + " [" + std::to_string(shown.size()) + "]", 1);
    return reply;
}

bool TSMSClass::IsOK(std::string_view reply) {
    return reply.find(kOK) != std::string_view::npos;
}

bool TSMSClass::Initialize() {
    SendCommand("\r\n", true);
    Wait(1000);
    SendCommand("AT\r\n", true);
    Initialized = IsOK(ReadReply(0));
    if (Initialized) {
        SendCommand("ATE0\r\n", true);
        ReadReply(0);
    }
    bool ok = Initialized;

    if (ok && !PIN.empty()) {
        // Anything but digits could end the command and start another.
        if (!IsDecimalString(PIN)) {
            Log("SIM PIN not sent: it may hold digits only", 1);
        } else {
            SendCommand("AT+CPIN?\r\n", true);
            if (ReadReply(0).find("CPIN: SIM PIN") != std::string::npos) {
                SendCommand("AT+CPIN=" + PIN + "\r\n", true);
                Wait(2000);
                ReadReply(0);
                Wait(4000);
            }
        }
    }

    if (ok && !ServiceCentre.empty()) {
        const bool international = ServiceCentre[0] == '+';
        if (!IsDecimalString(std::string_view(ServiceCentre).substr(international ? 1 : 0))) {
            Log("Service centre not set: not a telephone number", 1);
        } else {
            const std::string command =
                "AT+CSCA=\"" + ServiceCentre + "\"," + (international ? "145" : "129") + "\r\n";
            SendCommand(command, true);
            if (ReadReply(0).find("\r\n+CME ERROR:") != std::string::npos) {
                Wait(4000);
                SendCommand(command, true);
                ReadReply(0);
            }
        }
    }

    if (ok) {
        Wait(1000);
        ok = SetPDUMode();
        if (!ok) {
            Wait(2000);
            ok = SetPDUMode();
        }
    }
    Log(ok ? "Device initialized" : "Device initialization error", 1);
    return ok;
}

bool TSMSClass::SetPDUMode() {
    SendCommand("AT+CMGF=0\r\n", true);
    return IsOK(ReadReply(0));
}

bool TSMSClass::SelectMessageService() {
    SendCommand("AT+CSMS=0\r\n", true);
    return IsOK(ReadReply(0));
}

bool TSMSClass::SendMessage(TGSMSMSClass& msg, std::string_view pdu) {
    const std::string text = pdu.empty() ? msg.BuildPDU() : std::string(TrimView(pdu));
    // The modem is told the length of the TPDU, which follows the
    // service-centre field (its length octet and that many octets).
    std::int64_t tpduLength = -1;
    if (!text.empty() && text.size() % 2 == 0 && IsHexString(text))
        tpduLength = static_cast<std::int64_t>(text.size() / 2) - 1 -
                     static_cast<std::int64_t>(HexToInt(text.substr(0, 2)));
    if (tpduLength <= 0) {
        Log("Message not sent: no valid PDU", 1);
        return false;
    }
    SendCommand("AT+CMGS=" + std::to_string(tpduLength) + "\r\n", true);
    ReadReply(4);
    SendCommand(text + "\x1A", true);
    std::string reply = ReadReply(0);
    if (reply.empty()) reply = ReadReply(0);
    if (reply.empty()) SendCommand("\r\n", true);
    return IsOK(reply);
}

bool TSMSClass::DeleteMessage(std::int32_t index) {
    SendCommand("AT+CMGD=" + std::to_string(index) + "\r\n", true);
    return IsOK(ReadReply(0));
}

bool TSMSClass::ListMessages(std::vector<std::string>& list, bool deleteListed) {
    list.clear();
    SendCommand("AT+CMGL=4\r\n", true);
    const std::string reply = ReadReply(0);
    const std::size_t end = reply.find(kOK);
    if (end == std::string::npos) return false;

    TStringArray lines;
    SplitToArray(Trim(std::string_view(reply).substr(0, end)), '\n', lines, false);
    for (std::string& line : lines) line = Trim(line);
    list.reserve(lines.size() / 2);
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        if (GetFieldCollapsed(lines[i], 0, ' ') != "+CMGL:") continue;
        const std::string index = GetField(GetFieldCollapsed(lines[i], 1, ' '), 0, ',');
        // The index goes back to the modem in AT+CMGD, so it must be a
        // number and nothing else.
        if (!IsDecimalString(index) || index.size() > 9) {
            Log("Listing entry skipped: bad index", 1);
            continue;
        }
        list.push_back(lines[i + 1] + ";" + index);
        if (deleteListed) DeleteMessage(static_cast<std::int32_t>(StrToNum(index)));
    }
    return true;
}

bool DecodeSMSQueueText(std::string_view pdu, std::string& number, std::string& text,
                        bool& binary) {
    TGSMSMSClass sms;
    if (!sms.ParsePDU(pdu)) return false;
    number = sms.Number;
    text = sms.Text;
    binary = (sms.DataCoding & 0x0C) == 4;
    return true;
}

}  // namespace corvane
