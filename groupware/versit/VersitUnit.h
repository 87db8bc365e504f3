// The versit objects of the groupware store: notes (vNote), contacts
// (vCard) and the layer they share, which keeps the unknown X- properties
// and parameters of a text it read so that writing the object again gives
// them back.
//
// Each object maps between typed fields and the property list of the
// versit reader. It is read with Parse(Text, false, false) and written with
// BuildText(true); writing rebuilds the property list from the fields, in a
// fixed order, so properties added to the list by hand are not written.
// Fields hold server local time; 0 is "not set".
//
// Format selects the older 7-bit form (vNote 1.0, vCard 2.1: quoted-printable
// with CHARSET for 8-bit text) or the current one (vNote 1.1, vCard 3.0 or
// 4.0). Reading a text whose VERSION is below CurrentVersion() switches an
// object to the 7-bit form; nothing switches it back. The parsed Version is
// written back as it stands; only an empty Version is chosen at write time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "groupware/versit/VersitDates.h"
#include "groupware/versit/VersitTypes.h"
#include "groupware/versit/VersitValues.h"
#include "platform/rtl/SysDateTime.h"

namespace corvane {

// Most entries each kept list holds (and, beside them, kept type words);
// a text with more keeps the first.
inline constexpr size_t kMaxVersitExtras = 1000;

// The reader with the kept X- lists. ExtraProperties holds (Name, Value) of
// every property whose name begins with "X-"; ExtraParameters holds every
// parameter whose name begins with "X-", with the name of its property and
// the MD5 (32 lower-case hex digits) of that property's decoded value. A
// parse appends to both lists (they accumulate over several parses, up to
// kMaxVersitExtras entries each); Clear(false) empties them.
class TXVersitParser : public TVersitParser {
  public:
    TXVersitParser();

    // The reader's Clear; without KeepExtras also the kept lists and every
    // typed field of the class (ResetFields).
    void Clear(bool keepExtras) override;

    // Reads one object and appends its X- properties and parameters to the
    // kept lists. True when a BEGIN line was found.
    bool Parse(std::string_view text, bool keepNested, bool keepRaw) override;

    // Adds the kept properties (an empty value adds nothing), puts every kept
    // parameter back on the first property of its name whose value still has
    // the kept digest (replacing a parameter of that name; dropped when none
    // has), then writes the text. Reset is not used at this level.
    std::string BuildText(bool reset) override;

    // Position of the kept X- property named exactly Name; -1 when none.
    int32_t IndexOfExtraProperty(std::string_view name) const;

    // The version of the current (8-bit) form of the class: below it a text
    // selects the 7-bit form. Empty for the plain layer.
    const std::string& CurrentVersion() const { return MinVersion8bit; }

    TVersitAttributeList ExtraProperties;
    TVersitAttributeList ExtraParameters;

  protected:
    // Sets every typed field to its empty value; called by Clear(false).
    virtual void ResetFields() {}

    // Whether the class reads Item into a field of its own. A property it
    // does not model is kept with every parameter and its value text as it
    // stood, and written back after the fields. The plain layer models
    // everything (and keeps the X- properties only).
    virtual bool ModelsItem(const TVersitItem& item) const;

    // A set Version decides the form it is written in: the 7-bit form below
    // CurrentVersion, the 8-bit one from it on.
    void FormatFromVersion();

    // Whether the class writes back the parameter Name of a modeled Item
    // (the Index-th of its parameters) from its fields: for TYPE, Word is
    // one of its type words. What it does not write back is kept with the
    // property's value and added again when the value is unchanged. The
    // plain layer writes back everything (and keeps X- parameters only).
    virtual bool WritesParameter(const TVersitItem& item, size_t index, std::string_view name,
                                 std::string_view word) const;

    // Adds a value written as it stands (a geographic position "lat;lon" or
    // a geo: URI, whose separators are no text to escape), without control
    // characters; nothing for an empty value.
    PVersitItem AddPlainProperty(std::string_view name, std::string_view value);

    // Adds a type word to Item in the form of the version written: a bare
    // parameter in the 7-bit form (vCard 2.1), else a word of the one TYPE
    // parameter. A word the item has already is not added again.
    void AddTypeWord(PVersitItem item, std::string_view word);

    // Every item named Name or carrying it after a group prefix (ITEM1.TEL
    // for TEL), in list order.
    std::vector<PVersitItem> ItemsNamed(std::string_view name);
    // A date-time property in UTC with Z; nothing for 0.
    void AddUTCDate(std::string_view name, TDateTime value);
    // The first value of Name read as a date-time (Z converted to local
    // time); 0 when absent or unreadable.
    TDateTime ReadDateTime(std::string_view name);
    // The table index of the first value of Name; Default when absent or
    // unknown.
    int32_t ReadEnum(std::string_view name, const std::vector<std::string>& table,
                     int32_t fallback);
};

// Whether Item is the first of the items named Name (with or without a
// group prefix).
bool IsFirstItemNamed(const TVersitParser& parser, const TVersitItem& item, std::string_view name);
// Whether Item is read into a field: its name (without group prefix) is one
// of Multiple, or one of Single and Item is the first of that name.
bool ItemIsOneOf(const TVersitParser& parser, const TVersitItem& item,
                 std::initializer_list<std::string_view> single,
                 std::initializer_list<std::string_view> multiple);

// A note: SUMMARY, DESCRIPTION, BODY, CATEGORIES, UID, CLASS, CREATED,
// DTSTAMP (= Created) and LAST-MODIFIED. URL travels with the note in the
// XML forms only and is neither written to nor read from the vNote text.
class TvNote : public TXVersitParser {
  public:
    TvNote();

    bool Parse(std::string_view text, bool keepNested, bool keepRaw) override;
    // With Reset the property list is rebuilt from the fields; the kept X-
    // lists and the fields stay.
    std::string BuildText(bool reset) override;
    // Type name, version (1.1, or 1.0 in the 7-bit form, when empty), no
    // PRODID, and one property per set field in the fixed order.
    virtual void FillProperties();

    std::string UID;
    TVersitClass Classification = vcPublic;
    std::string Categories;  // separated by ","
    std::string Summary;
    std::string Description;
    std::string Body;
    std::string URL;
    TDateTime Created = 0;
    TDateTime LastModified = 0;

  protected:
    void ResetFields() override;
    bool ModelsItem(const TVersitItem& item) const override;
};

// A contact. Emails are written as MEMBER (mailto: and CN) for a group card
// and as EMAIL otherwise; a card whose Kind is not individual is written as
// version 4.0 when no version is set.
class TvCard : public TXVersitParser {
  public:
    TvCard();

    // Always keeps raw values, for the structured N, ORG and ADR. A text
    // without CLASS leaves Classification as it was.
    bool Parse(std::string_view text, bool keepNested, bool keepRaw) override;
    std::string BuildText(bool reset) override;
    virtual void FillProperties();

    std::string UID;
    TVersitClass Classification = vcPublic;
    TVersitKind Kind = vkIndividual;
    std::string Categories;
    std::string FormattedName;
    std::string Mailer;
    std::string Geo;
    std::string Note;
    std::string FreeBusyURL;
    std::string Key;  // bytes, written as base64
    std::vector<std::string> URLs;
    std::string AssistantName;
    std::string ManagerName;
    std::string SpouseName;
    std::string NickName;
    std::string Office;
    TDateTime Created = 0;
    TDateTime LastModified = 0;
    TvCardName Name;
    TDateTime Birthday = 0;  // a date
    TDateTime Anniversary = 0;
    TvCardOrg Organization;
    TvCardPicture Photo;
    TvCardAddresses Addresses;
    std::vector<TvCardPhone> Phones;
    std::vector<TvCardEmail> Emails;
    std::vector<TvCardIM> IMs;
    TvAttachments Attachments;

  protected:
    void ResetFields() override;
    // A KEY given by reference (VALUE=URI) is kept as it stood.
    bool ModelsItem(const TVersitItem& item) const override;
    // Phone and address types of the tables, an address's kind, an IM
    // type, a member's CN and a picture's TYPE are written from the fields;
    // every other parameter and type word is kept.
    bool WritesParameter(const TVersitItem& item, size_t index, std::string_view name,
                         std::string_view word) const override;

  private:
    void AddPicture(std::string_view name, const TvCardPicture& picture);
    void ReadPicture(std::string_view name, TvCardPicture& picture);
};

}  // namespace corvane
