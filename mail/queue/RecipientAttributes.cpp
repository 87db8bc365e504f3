/*
 * Keeps what is known and decided about each recipient of a message in a list that grows on
 * demand. Six verdict members also have one message-wide value that stands for all recipients
 * until one of them differs; a diverged flag per member tells which of the two holds. The generic
 * accessors work on the list alone, while the word accessors, the typed ones and the verdict
 * helpers honour the flag. Code that needs the effective value of such a member must therefore go
 * through the latter. The functions near the end use the list as a cache for answers about an
 * address.
 */
#include "mail/queue/RecipientAttributes.h"

#include <type_traits>

#include "mail/antispam/SpamSettings.h"
#include "mail/queue/DeliverySeams.h"
#include "mail/queue/EnvelopeAddresses.h"
#include "store/LocalAddresses.h"

namespace corvane {

namespace {

// Elements beyond this many are never made: recipient indexes are 16-bit.
constexpr std::size_t kMaxAttributes = 65536;
// The longest text an accessor stores.
constexpr std::size_t kMaxAttrText = 255;

// The word member Attr of an element (nullptr for a text member or saFlags).
template <class Element>
auto WordMember(Element& a, TSMTPAttr attr) noexcept -> decltype(&a.Action) {
    // The return type follows the constness of the element, so one switch serves both the readers
    // and the writers.
    switch (attr) {
        case saAction:
            return &a.Action;
        case saReason:
            return &a.Reason;
        case saBypass:
            return &a.Bypass;
        case saIsSpam:
            return &a.IsSpam;
        case saWhitelisted:
            return &a.Whitelisted;
        case saTrash:
            return &a.Trash;
        case saLocality:
            return &a.Locality;
        case saASSupport:
            return &a.ASSupport;
        case saQASupport:
            return &a.QASupport;
        case saMailboxPathSet:
            return &a.MailboxPathSet;
        default:
            return nullptr;
    }
}

// The text member Attr of an element (nullptr for a numeric member).
template <class Element>
auto TextMember(Element& a, TSMTPAttr attr) noexcept -> decltype(&a.Notify) {
    switch (attr) {
        case saNotify:
            return &a.Notify;
        case saFolder:
            return &a.Folder;
        case saHeader:
            return &a.Header;
        case saMatchingRule:
            return &a.MatchingRule;
        case saChallengeRecipient:
            return &a.ChallengeRecipient;
        case saMailboxPath:
            return &a.MailboxPath;
        default:
            return nullptr;
    }
}

// Asks the switch above with a default element, so the members of each kind are listed in one
// place only.
bool IsWordMember(TSMTPAttr attr) noexcept {
    const TSMTPAttribute probe;
    return WordMember(probe, attr) != nullptr;
}

bool IsTextMember(TSMTPAttr attr) noexcept {
    const TSMTPAttribute probe;
    return TextMember(probe, attr) != nullptr;
}

// The element at Index when it exists.
template <class Conn>
auto ElementAt(Conn& conn, std::int32_t index) noexcept -> decltype(&conn.Attributes[0]) {
    // The sign is tested before the cast, as a negative index would otherwise turn into a huge
    // unsigned one.
    if (index < 0 || static_cast<std::size_t>(index) >= conn.Attributes.size()) return nullptr;
    return &conn.Attributes[static_cast<std::size_t>(index)];
}

// The element at Index, made (with every element before it) when missing;
// nullptr for an index that can never have one.
TSMTPAttribute* GrowTo(TSMTPConnection& conn, std::int32_t index) {
    // The highest index accepted is 65535.
    if (index < 0 || static_cast<std::size_t>(index) >= kMaxAttributes) return nullptr;
    const auto i = static_cast<std::size_t>(index);
    // Growing may move the whole list, so a pointer to an element taken earlier must not be used
    // after this.
    if (i >= conn.Attributes.size()) conn.Attributes.resize(i + 1);
    return &conn.Attributes[i];
}

// The message-wide value and the diverged flag of a uniform member, with
// the constness of the record they come from.
template <class Word, class Flag>
struct UniformSlot {
    // For a uniform member Diverged and exactly one of Value and Boolean are set; for other
    // members all three are null, which callers test instead of asking for the kind.
    Word* Value = nullptr;    // MsgAction, MsgReason, MsgBypass
    Flag* Boolean = nullptr;  // MsgIsSpam, MsgWhitelisted, MsgTrash
    Flag* Diverged = nullptr;
};

template <class Conn>
auto SlotOf(Conn& conn, TSMTPAttr attr) noexcept {
    using Slot = UniformSlot<std::remove_reference_t<decltype((conn.MsgAction))>,
                             std::remove_reference_t<decltype((conn.MsgTrash))>>;
    // Names the same six members as IsUniformMember, and the two lists must stay equal:
    // GetMessageAttr asks that function first and then relies on the slot found here.
    switch (attr) {
        case saAction:
            return Slot{&conn.MsgAction, nullptr, &conn.ActionDiverged};
        case saReason:
            return Slot{&conn.MsgReason, nullptr, &conn.ReasonDiverged};
        case saBypass:
            return Slot{&conn.MsgBypass, nullptr, &conn.BypassDiverged};
        case saIsSpam:
            return Slot{nullptr, &conn.MsgIsSpam, &conn.IsSpamDiverged};
        case saWhitelisted:
            return Slot{nullptr, &conn.MsgWhitelisted, &conn.WhitelistedDiverged};
        case saTrash:
            return Slot{nullptr, &conn.MsgTrash, &conn.TrashDiverged};
        default:
            return Slot{};
    }
}

}  // namespace

bool IsUniformMember(TSMTPAttr attr) noexcept {
    switch (attr) {
        case saAction:
        case saReason:
        case saBypass:
        case saIsSpam:
        case saWhitelisted:
        case saTrash:
            return true;
        default:
            return false;
    }
}

// ---------------------------------------------------------------------------
// Generic access

void SetRecipientAttr(TSMTPConnection& conn, std::int32_t index, TSMTPAttr attr,
                      std::int32_t value) {
    const bool isFlags = attr == saFlags;
    if (!isFlags && !IsWordMember(attr)) return;
    // Flags keep all 32 bits, the other members only the low 16: 65537 is stored as 1, and 65536
    // becomes 0 before the test below.
    const std::int32_t stored = isFlags ? value : static_cast<std::uint16_t>(value);
    TSMTPAttribute* a = ElementAt(conn, index);
    // A missing element already reads as 0, so storing 0 is no reason to make one.
    if (!a && stored != 0) a = GrowTo(conn, index);
    if (!a) return;
    if (isFlags)
        a->Flags = stored;
    else
        *WordMember(*a, attr) = static_cast<std::uint16_t>(stored);
}

void SetRecipientAttr(TSMTPConnection& conn, std::int32_t index, TSMTPAttr attr,
                      std::string_view value) {
    if (!IsTextMember(attr)) return;
    // Longer text is cut to its first 255 bytes without any sign to the caller.
    value = value.substr(0, kMaxAttrText);
    TSMTPAttribute* a = ElementAt(conn, index);
    // As with numbers, an empty text does not make an element.
    if (!a && !value.empty()) a = GrowTo(conn, index);
    if (!a) return;
    TextMember(*a, attr)->assign(value);
}

bool GetRecipientAttr(const TSMTPConnection& conn, std::int32_t index, TSMTPAttr attr,
                      std::int32_t& value) {
    // Cleared first, so the caller gets 0 and no stale value when the element is missing. The
    // result tells only whether the element exists: for a text member it is true and the value
    // stays 0.
    value = 0;
    const TSMTPAttribute* a = ElementAt(conn, index);
    if (!a) return false;
    if (attr == saFlags)
        value = a->Flags;
    else if (const std::uint16_t* w = WordMember(*a, attr))
        value = *w;
    return true;
}

bool GetRecipientAttr(const TSMTPConnection& conn, std::int32_t index, TSMTPAttr attr,
                      std::string& value) {
    // Same contract as the numeric form: empty text with false for a missing element, empty text
    // with true for a member that is not text.
    value.clear();
    const TSMTPAttribute* a = ElementAt(conn, index);
    if (!a) return false;
    if (const std::string* t = TextMember(*a, attr)) value = *t;
    return true;
}

void ClearRecipientAttr(TSMTPConnection& conn, std::int32_t index, TSMTPAttr attr) {
    // Clearing never grows the list, since a missing element counts as cleared.
    TSMTPAttribute* a = ElementAt(conn, index);
    if (!a) return;
    if (attr == saFlags)
        a->Flags = 0;
    else if (std::uint16_t* w = WordMember(*a, attr))
        *w = 0;
    else if (std::string* t = TextMember(*a, attr))
        t->clear();
}

void AddRecipientReasonBits(TSMTPConnection& conn, std::int32_t index, std::uint16_t bits) {
    std::int32_t reason = 0;
    // Works on the stored element and does not look at the message-wide value; AddRecipientReason
    // is the form that takes it into account.
    GetRecipientAttr(conn, index, saReason, reason);
    SetRecipientAttr(conn, index, saReason, reason | bits);
}

// ---------------------------------------------------------------------------
// The uniform mechanism

bool IsAttrUniform(const TSMTPConnection& conn, TSMTPAttr attr) noexcept {
    // Also false for a member without a message-wide value, which sends the word accessors to the
    // list for it.
    const auto s = SlotOf(conn, attr);
    return s.Diverged && !*s.Diverged;
}

// Moves only the flag. Values in the list stay as they were, so after a switch to uniform they may
// be out of date; they are overwritten when the member diverges again.
void SetAttrUniform(TSMTPConnection& conn, TSMTPAttr attr, bool uniform) noexcept {
    const auto s = SlotOf(conn, attr);
    if (s.Diverged) *s.Diverged = !uniform;
}

std::uint16_t GetUniformAttr(const TSMTPConnection& conn, TSMTPAttr attr) noexcept {
    const auto s = SlotOf(conn, attr);
    if (s.Value) return *s.Value;
    // The three boolean members come back as 1 or 0, so a 5 written to one of them reads as 1.
    if (s.Boolean) return *s.Boolean ? 1 : 0;
    return 0;
}

void SetUniformAttrValue(TSMTPConnection& conn, TSMTPAttr attr, std::uint16_t value) noexcept {
    const auto s = SlotOf(conn, attr);
    if (s.Value) *s.Value = value;
    if (s.Boolean) *s.Boolean = value != 0;
}

// Overrides whatever single recipients had: once the flag says uniform, their own values are no
// longer read.
void SetMessageAttr(TSMTPConnection& conn, TSMTPAttr attr, std::uint16_t value) noexcept {
    SetUniformAttrValue(conn, attr, value);
    SetAttrUniform(conn, attr, true);
}

// Looks for a common value and, when it finds one, stores it message-wide and marks the member
// uniform again, which is why the record is not const. Recipient values 4, 4, 4 give 4 and make
// the member uniform; 4, 4, 1 give 0 and leave it diverged. A result of 0 can thus mean a common 0
// or no agreement.
std::uint16_t GetMessageAttr(TSMTPConnection& conn, TSMTPAttr attr) {
    if (!IsUniformMember(attr)) return 0;
    if (IsAttrUniform(conn, attr)) return GetUniformAttr(conn, attr);
    if (conn.RecipientCount == 0) return 0;
    std::int32_t first = 0;
    // A recipient without an element ends the search with 0 and the member stays diverged, even if
    // the others agree.
    if (!GetRecipientAttr(conn, 0, attr, first)) return 0;
    for (std::int32_t i = 1; i < conn.RecipientCount; ++i) {
        std::int32_t v = 0;
        if (!GetRecipientAttr(conn, i, attr, v) || v != first) return 0;
    }
    const auto value = static_cast<std::uint16_t>(first);
    SetUniformAttrValue(conn, attr, value);
    SetAttrUniform(conn, attr, true);
    return value;
}

std::uint16_t GetRecipientAttrWord(const TSMTPConnection& conn, std::int32_t index,
                                   TSMTPAttr attr) {
    // The effective value for one recipient: the message-wide one while it holds, else the
    // element's, with 0 for a missing element. Unlike GetMessageAttr it changes nothing.
    if (IsAttrUniform(conn, attr)) return GetUniformAttr(conn, attr);
    std::int32_t v = 0;
    GetRecipientAttr(conn, index, attr, v);
    return static_cast<std::uint16_t>(v);
}

void SetRecipientAttrWord(TSMTPConnection& conn, std::int32_t index, TSMTPAttr attr,
                          std::uint16_t value) {
    if (IsAttrUniform(conn, attr)) {
        const std::uint16_t common = GetUniformAttr(conn, attr);
        // Writing the common value again must not split the member, as later reads would then have
        // to visit each recipient.
        if (value == common) return;
        // Gives each recipient the value that was in force, replacing anything old in the list.
        // With three recipients at a common 4, setting index 1 to 6 leaves 4, 6, 4. Without this
        // step the other two would fall back to stale or zero values.
        for (std::int32_t i = 0; i < conn.RecipientCount; ++i)
            SetRecipientAttr(conn, i, attr, common);
        SetAttrUniform(conn, attr, false);
    }
    SetRecipientAttr(conn, index, attr, value);
}

void OrAttrAllRecipients(TSMTPConnection& conn, TSMTPAttr attr, std::uint16_t bits) {
    // While uniform a single write is enough, and the member stays uniform.
    if (IsAttrUniform(conn, attr)) {
        SetMessageAttr(conn, attr, static_cast<std::uint16_t>(GetMessageAttr(conn, attr) | bits));
        return;
    }
    // Each recipient keeps its own bits and gains the new ones: values 1 and 2 with bits 4 become
    // 5 and 6.
    for (std::int32_t i = 0; i < conn.RecipientCount; ++i)
        SetRecipientAttrWord(
            conn, i, attr, static_cast<std::uint16_t>(GetRecipientAttrWord(conn, i, attr) | bits));
}

// ---------------------------------------------------------------------------
// Typed accessors

void SetMessageAction(TSMTPConnection& conn, TSMTPAction action) {
    // The message-wide setters replace the value for every recipient and end any difference
    // between them.
    SetMessageAttr(conn, saAction, action);
}
void SetMessageReason(TSMTPConnection& conn, std::uint16_t reason) {
    SetMessageAttr(conn, saReason, reason);
}
void SetMessageBypass(TSMTPConnection& conn, std::uint16_t bypass) {
    SetMessageAttr(conn, saBypass, bypass);
}
void SetMessageIsSpam(TSMTPConnection& conn, bool value) {
    SetMessageAttr(conn, saIsSpam, value ? 1 : 0);
}
void SetMessageTrash(TSMTPConnection& conn, bool value) {
    SetMessageAttr(conn, saTrash, value ? 1 : 0);
}
void SetMessageWhitelisted(TSMTPConnection& conn, bool value) {
    SetMessageAttr(conn, saWhitelisted, value ? 1 : 0);
}
// Adds to what each recipient has, so unlike SetMessageReason it keeps existing differences.
void AddMessageReason(TSMTPConnection& conn, std::uint16_t bits) {
    OrAttrAllRecipients(conn, saReason, bits);
}
void AddMessageBypass(TSMTPConnection& conn, std::uint16_t bits) {
    OrAttrAllRecipients(conn, saBypass, bits);
}
// Recipients with different actions give the action whose value is 0. The record is not const
// because asking may store a common value.
TSMTPAction GetMessageAction(TSMTPConnection& conn) {
    return static_cast<TSMTPAction>(GetMessageAttr(conn, saAction));
}
std::uint16_t GetMessageReason(TSMTPConnection& conn) {
    return GetMessageAttr(conn, saReason);
}
std::uint16_t GetMessageBypass(TSMTPConnection& conn) {
    return GetMessageAttr(conn, saBypass);
}
// True only if the whole message is spam; a mix of spam and other recipients gives false.
// IsAnyRecipientSpam is the test for the mix.
bool IsMessageSpam(TSMTPConnection& conn) {
    return GetMessageAttr(conn, saIsSpam) != 0;
}
bool IsMessageTrash(TSMTPConnection& conn) {
    return GetMessageAttr(conn, saTrash) != 0;
}
bool IsMessageWhitelisted(TSMTPConnection& conn) {
    return GetMessageAttr(conn, saWhitelisted) != 0;
}

bool IsAnyRecipientSpam(TSMTPConnection& conn) {
    // Settles the uniform case without a loop; a false here may still hide a mix, so the
    // recipients are then asked one by one.
    if (IsMessageSpam(conn)) return true;
    for (std::int32_t i = 0; i < conn.RecipientCount; ++i)
        if (GetRecipientAttrWord(conn, i, saIsSpam) != 0) return true;
    return false;
}

// The recipient setters split the member from its message-wide value only if the new value differs
// from it.
void SetRecipientAction(TSMTPConnection& conn, std::int32_t index, TSMTPAction action) {
    SetRecipientAttrWord(conn, index, saAction, action);
}
void SetRecipientIsSpam(TSMTPConnection& conn, std::int32_t index, bool value) {
    SetRecipientAttrWord(conn, index, saIsSpam, value ? 1 : 0);
}
void SetRecipientTrash(TSMTPConnection& conn, std::int32_t index, bool value) {
    SetRecipientAttrWord(conn, index, saTrash, value ? 1 : 0);
}
void SetRecipientWhitelisted(TSMTPConnection& conn, std::int32_t index, bool value) {
    SetRecipientAttrWord(conn, index, saWhitelisted, value ? 1 : 0);
}
void AddRecipientReason(TSMTPConnection& conn, std::int32_t index, std::uint16_t bits) {
    // Starts from the effective value, so bits set for the whole message are carried over: a
    // common 4 plus bit 1 gives this recipient 5 and leaves the others at 4. Bits already present
    // change nothing.
    SetRecipientAttrWord(
        conn, index, saReason,
        static_cast<std::uint16_t>(GetRecipientAttrWord(conn, index, saReason) | bits));
}
void AddRecipientBypass(TSMTPConnection& conn, std::int32_t index, std::uint16_t bits) {
    SetRecipientAttrWord(
        conn, index, saBypass,
        static_cast<std::uint16_t>(GetRecipientAttrWord(conn, index, saBypass) | bits));
}
// The recipient getters take a const record: they never turn a diverged member back into a uniform
// one.
TSMTPAction GetRecipientAction(const TSMTPConnection& conn, std::int32_t index) {
    return static_cast<TSMTPAction>(GetRecipientAttrWord(conn, index, saAction));
}
std::uint16_t GetRecipientReason(const TSMTPConnection& conn, std::int32_t index) {
    return GetRecipientAttrWord(conn, index, saReason);
}
std::uint16_t GetRecipientBypass(const TSMTPConnection& conn, std::int32_t index) {
    return GetRecipientAttrWord(conn, index, saBypass);
}
bool IsRecipientSpam(const TSMTPConnection& conn, std::int32_t index) {
    return GetRecipientAttrWord(conn, index, saIsSpam) != 0;
}
bool IsRecipientTrash(const TSMTPConnection& conn, std::int32_t index) {
    return GetRecipientAttrWord(conn, index, saTrash) != 0;
}
bool IsRecipientWhitelisted(const TSMTPConnection& conn, std::int32_t index) {
    return GetRecipientAttrWord(conn, index, saWhitelisted) != 0;
}

void GetRecipientMatchingRule(const TSMTPConnection& conn, std::int32_t index, std::string& rule) {
    // The rule is emptied when the recipient has no element; the result that would tell the two
    // apart is dropped.
    GetRecipientAttr(conn, index, saMatchingRule, rule);
}

// The matching rule has no message-wide value, so it is written to each recipient counted now; one
// added later does not get it. An empty rule clears existing texts and makes no elements.
void SetAllMatchingRule(TSMTPConnection& conn, std::string_view rule) {
    for (std::int32_t i = 0; i < conn.RecipientCount; ++i)
        SetRecipientAttr(conn, i, saMatchingRule, rule);
}

// The text counterpart of GetMessageAttr, but without storing anything: the rule all recipients
// share, or '' when two differ or there are none.
void GetCommonMatchingRule(const TSMTPConnection& conn, std::string& rule) {
    rule.clear();
    if (conn.RecipientCount == 0) return;
    std::string first;
    GetRecipientAttr(conn, 0, saMatchingRule, first);
    for (std::int32_t i = 1; i < conn.RecipientCount; ++i) {
        std::string other;
        GetRecipientAttr(conn, i, saMatchingRule, other);
        // The result was emptied at the start, so leaving here reports no common rule.
        if (other != first) return;
    }
    rule = std::move(first);
}

// ---------------------------------------------------------------------------
// Verdict helpers

namespace {

void AddRecipientBits(TSMTPConnection& conn, std::int32_t index, std::uint16_t reasonBits,
                      std::uint16_t bypassBits) {
    // Zero bits would change nothing, so the call is skipped.
    if (reasonBits) AddRecipientReason(conn, index, reasonBits);
    if (bypassBits) AddRecipientBypass(conn, index, bypassBits);
}

// Bits are added, never replaced: reasons and bypasses from earlier verdicts stay on record after
// a new one.
void AddMessageBits(TSMTPConnection& conn, std::uint16_t reasonBits, std::uint16_t bypassBits) {
    if (reasonBits) AddMessageReason(conn, reasonBits);
    if (bypassBits) AddMessageBypass(conn, bypassBits);
}

}  // namespace

// Trash and action are set together, as readers may look at either one. The spam flag is left
// alone, since deletion is not a statement about spam.
void MarkRecipientDeleted(TSMTPConnection& conn, std::int32_t index, std::uint16_t reasonBits,
                          std::uint16_t bypassBits) {
    SetRecipientAttrWord(conn, index, saTrash, 1);
    SetRecipientAttrWord(conn, index, saAction, sacDelete);
    AddRecipientBits(conn, index, reasonBits, bypassBits);
}

// Replaces the trash flag and action of every recipient, including one that had a verdict of its
// own.
void MarkMessageDeleted(TSMTPConnection& conn, std::uint16_t reasonBits, std::uint16_t bypassBits) {
    SetMessageAttr(conn, saTrash, 1);
    SetMessageAttr(conn, saAction, sacDelete);
    AddMessageBits(conn, reasonBits, bypassBits);
}

void MarkRecipientRejected(TSMTPConnection& conn, std::int32_t index, std::uint16_t reasonBits,
                           std::uint16_t bypassBits) {
    // A rejected recipient is also marked as trash and differs from a deleted one only in the
    // action.
    SetRecipientAttrWord(conn, index, saTrash, 1);
    SetRecipientAttrWord(conn, index, saAction, sacReject);
    AddRecipientBits(conn, index, reasonBits, bypassBits);
}

void MarkMessageRejected(TSMTPConnection& conn, std::uint16_t reasonBits,
                         std::uint16_t bypassBits) {
    SetMessageAttr(conn, saTrash, 1);
    SetMessageAttr(conn, saAction, sacReject);
    AddMessageBits(conn, reasonBits, bypassBits);
}

void MarkRecipientQuarantined(TSMTPConnection& conn, std::int32_t index, std::uint16_t reasonBits,
                              std::uint16_t bypassBits) {
    SetRecipientAttrWord(conn, index, saAction, sacQuarantine);
    // Takes back the trash mark of an earlier deletion or rejection, which would otherwise
    // contradict the new action.
    SetRecipientAttrWord(conn, index, saTrash, 0);
    AddRecipientBits(conn, index, reasonBits, bypassBits);
}

void MarkMessageQuarantined(TSMTPConnection& conn, std::uint16_t reasonBits,
                            std::uint16_t bypassBits) {
    // Writes the same two members for all recipients, with the spam flag again unchanged.
    SetMessageAttr(conn, saTrash, 0);
    SetMessageAttr(conn, saAction, sacQuarantine);
    AddMessageBits(conn, reasonBits, bypassBits);
}

// Sets the spam verdict without consulting the settings, and leaves a whitelist mark as it is;
// MarkRecipientSpamBySettings removes that mark.
void MarkRecipientSpam(TSMTPConnection& conn, std::int32_t index, std::uint16_t reasonBits,
                       std::uint16_t bypassBits) {
    SetRecipientAttrWord(conn, index, saTrash, 0);
    SetRecipientAttrWord(conn, index, saAction, sacSpam);
    SetRecipientAttrWord(conn, index, saIsSpam, 1);
    AddRecipientBits(conn, index, reasonBits, bypassBits);
}

// After this all recipients agree on the spam flag, trash and action, so the message-wide getters
// answer without a search.
void MarkMessageSpam(TSMTPConnection& conn, std::uint16_t reasonBits, std::uint16_t bypassBits) {
    SetMessageAttr(conn, saIsSpam, 1);
    SetMessageAttr(conn, saTrash, 0);
    SetMessageAttr(conn, saAction, sacSpam);
    AddMessageBits(conn, reasonBits, bypassBits);
}

void MarkRecipientSpamBySettings(TSMTPConnection& conn, std::int32_t index,
                                 std::uint16_t reasonBits, std::uint16_t bypassBits) {
    SetRecipientAttrWord(conn, index, saIsSpam, 1);
    SetRecipientAttrWord(conn, index, saWhitelisted, 0);
    // Read once and used for both members, so that trash and action agree even if the setting
    // changes meanwhile.
    const bool remove = SpamSettings()->SpamBDelete;
    SetRecipientAttrWord(conn, index, saTrash, remove ? 1 : 0);
    SetRecipientAttrWord(conn, index, saAction, remove ? sacDelete : sacSpam);
    AddRecipientBits(conn, index, reasonBits, bypassBits);
}

void MarkMessageSpamBySettings(TSMTPConnection& conn, std::uint16_t reasonBits,
                               std::uint16_t bypassBits) {
    SetMessageAttr(conn, saIsSpam, 1);
    SetMessageAttr(conn, saWhitelisted, 0);
    // The same choice for the whole message: with SpamBDelete on it is trash with sacDelete,
    // otherwise it is kept with sacSpam. It counts as spam either way.
    const bool remove = SpamSettings()->SpamBDelete;
    SetMessageAttr(conn, saTrash, remove ? 1 : 0);
    SetMessageAttr(conn, saAction, remove ? sacDelete : sacSpam);
    AddMessageBits(conn, reasonBits, bypassBits);
}

void MarkRecipientClean(TSMTPConnection& conn, std::int32_t index, std::uint16_t reasonBits,
                        std::uint16_t bypassBits, bool whitelist) {
    SetRecipientAttrWord(conn, index, saIsSpam, 0);
    SetRecipientAttrWord(conn, index, saTrash, 0);
    SetRecipientAttrWord(conn, index, saAction, sacNone);
    // The argument can only set the mark: passing false keeps a whitelist mark given earlier.
    if (whitelist) SetRecipientAttrWord(conn, index, saWhitelisted, 1);
    AddRecipientBits(conn, index, reasonBits, bypassBits);
}

// Lifts the verdict for all recipients, while reason and bypass bits gathered so far remain and
// the new ones are added.
void MarkMessageClean(TSMTPConnection& conn, std::uint16_t reasonBits, std::uint16_t bypassBits,
                      bool whitelist) {
    SetMessageAttr(conn, saIsSpam, 0);
    SetMessageAttr(conn, saTrash, 0);
    if (whitelist) SetMessageAttr(conn, saWhitelisted, 1);
    SetMessageAttr(conn, saAction, sacNone);
    AddMessageBits(conn, reasonBits, bypassBits);
}

void ResetRecipientAction(TSMTPConnection& conn, std::int32_t index, std::uint16_t reasonBits,
                          std::uint16_t bypassBits) {
    // The action is derived from the effective spam flag, so a quarantined spam recipient goes
    // back to sacSpam and any other to sacNone. The trash flag is not touched.
    SetRecipientAttrWord(conn, index, saAction, IsRecipientSpam(conn, index) ? sacSpam : sacNone);
    AddRecipientBits(conn, index, reasonBits, bypassBits);
}

// ---------------------------------------------------------------------------
// Cached recipient facts

bool IsRecipientASSupported(TSMTPConnection& conn, std::int32_t index) {
    // The cached answer has three states: 0 is not asked yet, 1 is no, 2 is yes. Zero has to mean
    // unknown because new and missing elements read as 0.
    std::int32_t known = 0;
    GetRecipientAttr(conn, index, saASSupport, known);
    if (known != 0) return known == 2;
    const std::string address = GetRecipientAt(conn.Recipients, index);
    const bool yes = IsAntiSpamSupportedHook().CallOr(false, address, nullptr, true);
    // A no is stored too, so the hook is asked once per recipient and not on every call.
    SetRecipientAttr(conn, index, saASSupport, yes ? 2 : 1);
    return yes;
}

bool IsRecipientQASupported(TSMTPConnection& conn, std::int32_t index) {
    std::int32_t known = 0;
    GetRecipientAttr(conn, index, saQASupport, known);
    // The same three states as for anti-spam support, kept in a member of its own because the two
    // answers are independent.
    if (known != 0) return known == 2;
    const std::string address = GetRecipientAt(conn.Recipients, index);
    const bool yes = IsQuarantineSupportedHook().CallOr(false, address, nullptr, true);
    SetRecipientAttr(conn, index, saQASupport, yes ? 2 : 1);
    return yes;
}

bool IsRecipientLocal(TSMTPConnection& conn, std::int32_t index) {
    std::int32_t known = 0;
    GetRecipientAttr(conn, index, saLocality, known);
    // Any known value other than the two local kinds means not local.
    if (known != loNotSet) return known == loLocalUser || known == loLocalDomain;
    const bool local = IsLocalAddress(GetRecipientAt(conn.Recipients, index));
    // Only a negative answer is stored. The member tells a local user from a local domain, and the
    // yes from IsLocalAddress does not say which it is, so a local address is looked up again on
    // the next call.
    if (!local) SetRecipientAttr(conn, index, saLocality, loNotLocal);
    return local;
}

void GetRecipientChallengeAddress(TSMTPConnection& conn, std::int32_t index, std::string& address) {
    GetRecipientAttr(conn, index, saChallengeRecipient, address);
    // Empty text doubles as not known, so an address without a challenge recipient is asked for
    // again each time.
    if (!address.empty()) return;
    address = GetChallengeRecipientHook().CallOr(
        std::string(), GetRecipientAt(conn.Recipients, index), nullptr, true);
    if (!address.empty()) SetRecipientAttr(conn, index, saChallengeRecipient, address);
}

void GetRecipientMailboxPath(TSMTPConnection& conn, std::int32_t index, std::string& path) {
    std::int32_t set = 0;
    GetRecipientAttr(conn, index, saMailboxPathSet, set);
    // A flag of its own marks the path as known, so an empty path is remembered as well, unlike
    // the challenge address above.
    if (set == 1) {
        GetRecipientAttr(conn, index, saMailboxPath, path);
        return;
    }
    path = GetAddressMailboxPathHook().CallOr(std::string(), GetRecipientAt(conn.Recipients, index),
                                              nullptr, true);
    SetRecipientAttr(conn, index, saMailboxPath, path);
    // Must go with the line before: the flag makes later calls return the stored path without
    // asking the hook.
    SetRecipientAttr(conn, index, saMailboxPathSet, 1);
}

void StartFurtherDelivery(TSMTPConnection& scratch, TSMTPConnection& conn) {
    scratch.NestingLevel = conn.NestingLevel;
    scratch.FileName = conn.FileName;
    scratch.MailFrom = conn.MailFrom;
    scratch.MessageID = conn.MessageID;
    scratch.MessageSize = conn.MessageSize;
    // The verdict is taken through the message-wide getters, so a value on which recipients differ
    // arrives as false or 0. These calls may also mark a member of conn as uniform again.
    // Recipients, their elements, the reason bits and the trash flag are not carried over.
    scratch.MsgIsSpam = IsMessageSpam(conn);
    scratch.MsgWhitelisted = IsMessageWhitelisted(conn);
    scratch.MsgAction = GetMessageAction(conn);
    scratch.MsgBypass = GetMessageBypass(conn);
}

}  // namespace corvane
