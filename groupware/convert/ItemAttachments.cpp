/*
 * Carries what an item holds beyond its columns between versit objects and the store, in two
 * load/save pairs: one for attribute rows, one for attachments. Each save clears the item's old
 * data before it adds new data, so nothing written by the same call is deleted again. Packed
 * values are built and taken apart here in matching formats, so a change to a field order on one
 * side needs the same change on the other. A file loaded as a link can come back unchanged in a
 * later save, which recognises the item's own address and keeps the stored file instead of writing
 * it again.
 */
#include "groupware/convert/ItemAttachments.h"

#include <ctime>
#include <vector>

#include "groupware/convert/ConvertParams.h"
#include "groupware/database/GWConstants.h"
#include "groupware/store/GWAttachments.h"
#include "groupware/store/GWSessionFolders.h"
#include "groupware/store/GWStoreLookups.h"
#include "groupware/versit/VersitStructured.h"
#include "groupware/versit/VersitZones.h"
#include "platform/mime/HtmlText.h"
#include "platform/text/StringUnit.h"
#include "store/AccountServices.h"

namespace corvane {

namespace {

// The syntax argument of the time-zone reader and writer for a calendar.
int32_t ZoneSyntax(const TvCalendar& calendar) {
    // Loading and saving of zone rows both take the syntax from here, so the calendar's Format
    // must be set before either runs.
    return calendar.Format == vf7bit ? 1 : 0;
}

// Field Index of Text split at ';' ('' past the last).
std::string SemicolonField(std::string_view text, size_t index) {
    // Each pass moves start just past one more ';'. For "P;D;N;V" and index 2, start goes 0, 2, 4
    // and the result is "N". An empty field and a missing one both give an empty string.
    size_t start = 0;
    for (size_t i = 0; i < index; ++i) {
        const size_t semi = text.find(';', start);
        if (semi == std::string_view::npos) return {};
        start = semi + 1;
    }
    const size_t end = text.find(';', start);
    return std::string(text.substr(start, end == std::string_view::npos ? end : end - start));
}

// The WebDAV address of a file of the item (the item's own prefix for an
// empty FileName), in the folder path the entry is seen under.
std::string ItemFileURL(const TGWSessionObject& session, std::int32_t index,
                        std::string_view itemID, std::string_view fileName) {
    // The index is not checked here. Both attachment functions test it with IsValidEntryIndex
    // before they call this.
    const TGroupSession& entry = session.GroupSessions[index];
    return GetAttachmentWebDAVURL(session.Email,
                                  GetSessionFolderPath(session, entry.ParentIndex, entry.FolderID),
                                  itemID, fileName);
}

// The field list of one new attachment.
std::string AttachmentFields(std::string_view name, std::string_view type, size_t size,
                             std::string_view description, std::string_view params) {
    // Each text value is encoded on its own, so that a '&' or '=' in a name or description is not
    // taken for a field separator.
    std::string fields = "AttName=" + URLEncode(name);
    fields += "&AttType=" + URLEncode(type);
    fields += "&AttSize=" + std::to_string(size);
    fields += "&AttTime=" + std::to_string(static_cast<std::int64_t>(::time(nullptr)));
    fields += "&AttDesc=" + URLEncode(description);
    // Params is itself a name=value list whose values the caller has already encoded. This second
    // encoding wraps the whole list as one field, and the inner one remains once it is undone.
    fields += "&AttParams=" + URLEncode(params);
    fields += "&";
    return fields;
}

}  // namespace

std::string LinkFileName(std::string_view url) {
    // The query goes first, since it may hold a '/' that would be taken for the last one:
    // "/a/My%20Plan.txt?from=/b" gives "My Plan.txt". Decoding comes last, so an encoded slash or
    // question mark in the name does not cut it. Without a '?' the whole text is kept.
    url = url.substr(0, url.find('?'));
    const size_t slash = url.rfind('/');
    if (slash != std::string_view::npos) url.remove_prefix(slash + 1);
    return URLDecode(url, true);
}

void LoadItemAttributes(std::string_view itemID, TXVersitParser& object,
                        std::string_view itemClass) {
    if (itemID.empty()) return;
    std::string text = GetItemAttributesText(itemID, {}, true, false);
    std::vector<std::string> columns;
    if (!ReadResultHeader(text, columns)) return;
    // A cast gives null when the object is of another kind, and rows meant for that kind are then
    // passed over.
    auto* calendarObject = dynamic_cast<TvCalendarObject*>(&object);
    auto* note = dynamic_cast<TvNote*>(&object);
    auto* card = dynamic_cast<TvCard*>(&object);
    // An empty class is ruled out first, so it can't match even if a constant came back empty.
    const bool noteClass = !itemClass.empty() && (itemClass == GWConstant("EVENTCLASSNOTE") ||
                                                  itemClass == GWConstant("EVENTCLASSFILE"));
    for (const std::string& row : SplitResultRows(text)) {
        const std::string type = GetResultField(row, "atrtype", columns);
        const std::string value = GetResultField(row, "datavalue", columns);
        if (type == kGWAtrTypeX) {
            const std::string name = GetResultField(row, "atrparam", columns);
            // Rows past the limit are dropped, which bounds how far stored data can grow the
            // object. Kept parameters have the same limit on their own list.
            if (!name.empty() && object.ExtraProperties.size() < kMaxVersitExtras)
                AppendAttribute(object.ExtraProperties, name, value, {}, {});
        } else if (type == kGWAtrTypeXAttr) {
            if (object.ExtraParameters.size() >= kMaxVersitExtras) continue;
            // The stored order is property name, digest, parameter name, value, so the fields are
            // picked as 2, 3, 0, 1. Only the last is encoded, and only it is decoded.
            AppendAttribute(object.ExtraParameters, SemicolonField(value, 2),
                            URLDecode(SemicolonField(value, 3), true), SemicolonField(value, 0),
                            SemicolonField(value, 1));
        } else if (type == kGWAtrTypeNote) {
            if (note && noteClass) note->Body = value;
        } else if (type == kGWAtrTypeTZ) {
            if (!calendarObject) continue;
            TvCalendar& calendar = calendarObject->Calendar;
            TvTimeZone zone;
            ParseTimeZone(value, zone, ZoneSyntax(calendar));
            // Zones are appended in row order, after those the calendar already holds, whereas a
            // repeated row of a single-valued type overwrites the earlier value.
            calendar.TimeZones.push_back(std::move(zone));
        } else if (type == kGWAtrTypeRule) {
            if (calendarObject) calendarObject->RuleText = value;
        } else if (type == kGWAtrTypeSeriesZone) {
            if (calendarObject) calendarObject->SeriesInUTC = value == "UTC";
        } else if (type == kGWAtrTypeRDate) {
            if (calendarObject) calendarObject->RecurrenceDates = ReadRecurrenceDates(value);
        } else if (type == kGWAtrTypeCert) {
            if (card) card->Key = value;
        }
    }
}

void SaveItemAttributes(TGWSessionObject& session, std::string_view oldItemID,
                        std::string_view newItemID, TXVersitParser& object) {
    // This stands before the test of the new ID, so an old ID with an empty new one just deletes
    // the rows. When both IDs are the same, deleting first keeps the new rows from being lost.
    if (!oldItemID.empty()) GWDeleteItemAttributes(session, oldItemID, {}, {});
    if (newItemID.empty()) return;
    for (const TVersitAttribute& property : object.ExtraProperties) {
        // A nameless property is not worth a row, as loading would ignore it.
        if (property.Name.empty() || IsMappedXProperty(property.Name)) continue;
        AddItemAttribute(session, newItemID, kGWAtrTypeX, property.Value, property.Name);
    }
    for (const TVersitAttribute& parameter : object.ExtraParameters) {
        const std::string value = parameter.PropertyName + ";" + parameter.ValueDigest + ";" +
                                  parameter.Name + ";" + URLEncode(parameter.Value);
        AddItemAttribute(session, newItemID, kGWAtrTypeXAttr, value, {});
    }
    if (auto* calendarObject = dynamic_cast<TvCalendarObject*>(&object)) {
        const TvCalendar& calendar = calendarObject->Calendar;
        // The item's own zone comes first: it is the one its times are
        // read back in.
        const size_t own =
            calendarObject->TimeFormat == tfTZ && calendarObject->TimeZoneIndex > 0 &&
                    static_cast<size_t>(calendarObject->TimeZoneIndex) < calendar.TimeZones.size()
                ? static_cast<size_t>(calendarObject->TimeZoneIndex)
                : 0;
        for (size_t i = 0; i < calendar.TimeZones.size(); ++i) {
            // Moves the zone at own to the front and leaves the rest in order. With four zones and
            // own = 2, i = 0, 1, 2, 3 reads zones 2, 0, 1, 3. With own = 0 the order is unchanged,
            // which also covers an index that is negative, out of range or not in use.
            const size_t at = i == 0 ? own : i <= own ? i - 1 : i;
            AddItemAttribute(session, newItemID, kGWAtrTypeTZ,
                             FormatTimeZone(&calendar.TimeZones[at], ZoneSyntax(calendar)), {});
        }
        // The rule text, the UTC mark and the recurrence dates are written only while the object
        // has a rule type, so leftovers on an item that no longer recurs are not stored.
        if (!calendarObject->RuleText.empty() && calendarObject->Recurrence.RuleType != rtNone)
            AddItemAttribute(session, newItemID, kGWAtrTypeRule, calendarObject->RuleText, {});
        // The mark also needs the times to be in UTC now. A flag left set after a change to
        // another time format is not stored.
        if (calendarObject->SeriesInUTC && calendarObject->TimeFormat == tfUTC &&
            calendarObject->Recurrence.RuleType != rtNone)
            AddItemAttribute(session, newItemID, kGWAtrTypeSeriesZone, "UTC", {});
        if (!calendarObject->RecurrenceDates.empty() &&
            calendarObject->Recurrence.RuleType != rtNone)
            AddItemAttribute(session, newItemID, kGWAtrTypeRDate,
                             FormatRecurrenceDates(calendarObject->RecurrenceDates), {});
    }
    if (auto* card = dynamic_cast<TvCard*>(&object); card && !card->Key.empty())
        AddItemAttribute(session, newItemID, kGWAtrTypeCert, card->Key, {});
}

void LoadItemAttachments(TGWSessionObject& session, std::int32_t index, std::string_view itemID,
                         bool embed, TvCard* photoHolder, TvAttachments& attachments) {
    if (!IsValidEntryIndex(session, index) || itemID.empty()) return;
    const std::string group = session.GroupSessions[index].GroupID;
    if (!AttachmentIndexExists(session, index, group, itemID)) return;
    TAttachments entries;
    if (!GWReadAttachmentIndex(session, index, group, itemID, entries)) return;
    const std::string fileType = GWConstant("ATTACHMENTFILE");
    const std::string urlType = GWConstant("ATTACHMENTURL");
    const std::string photoType = GWConstant("ATTACHMENTPHOTO");
    for (const TAttachment& entry : entries) {
        if (entry.AttType.empty()) continue;
        if (entry.AttType == photoType) {
            // Without a holder the photo is skipped, not listed as an ordinary attachment.
            if (!photoHolder) continue;
            photoHolder->Photo.Data =
                ReadGWAttachmentFile(session, index, group, itemID, entry.AttName);
            photoHolder->Photo.ImageType =
                GetOrSetUrlParam("imagetype", entry.AttParams, '&', false, {}, true);
            if (photoHolder->Photo.ImageType.empty()) photoHolder->Photo.ImageType = "JPEG";
            continue;
        }
        const bool file = entry.AttType == fileType;
        if (!file && entry.AttType != urlType) continue;
        TvAttachment attachment;
        attachment.Kind = embed && file ? vtBinary : vtURL;
        attachment.FormatType = GetOrSetUrlParam("mimetype", entry.AttParams, '&', false, {}, true);
        // The display name is kept in AttDesc. AttName is the name in the store, such as "2.png",
        // and serves only to find the content.
        attachment.FileName = entry.AttDesc;
        // Content is read in two cases: for an embedded file it is the file's bytes, for a link
        // entry it is the link text. A file that is not embedded is not read at all and gets its
        // address instead.
        if (attachment.Kind == vtBinary || !file)
            attachment.Data = ReadGWAttachmentFile(session, index, group, itemID, entry.AttName);
        else
            attachment.Data = ItemFileURL(session, index, itemID, entry.AttName);
        attachments.push_back(std::move(attachment));
    }
}

void SaveItemAttachments(TGWSessionObject& session, std::int32_t index, std::string_view itemID,
                         const TvCard* photoHolder, TvAttachments& attachments) {
    if (!IsValidEntryIndex(session, index) || itemID.empty()) return;
    const std::string group = session.GroupSessions[index].GroupID;
    // Built by the same helper that makes the links on loading, so the two match as long as the
    // session's address and the entry's folder path are the same.
    const std::string ownPrefix = ItemFileURL(session, index, itemID, {});
    std::string keep;
    for (TvAttachment& attachment : attachments) {
        if (attachment.Kind != vtURL || attachment.Data.empty()) continue;
        // A link to anything else, another item's files included, fails this test and is stored as
        // a link further down.
        if (!attachment.Data.starts_with(ownPrefix)) continue;
        keep += LinkFileName(attachment.Data) + ";";
        // Empty Data marks the attachment as done, so the loop that stores skips it. The caller's
        // list is changed by this: kept entries come back without their link.
        attachment.Data.clear();
    }
    // Must run after the keep list is complete and before anything is added, or it would remove
    // the new entries. The old photo goes here too unless keep names it, so a holder without photo
    // data leaves the item with none.
    GWDeleteAttachments(session, index, group, itemID, {}, keep);
    if (photoHolder && !photoHolder->Photo.Data.empty()) {
        const std::string& data = photoHolder->Photo.Data;
        GWAddAttachment(session, index, group, itemID, data,
                        AttachmentFields(kContactPictureName, GWConstant("ATTACHMENTPHOTO"),
                                         data.size(), kContactPictureName,
                                         "imagetype=" + URLEncode(photoHolder->Photo.ImageType)));
    }
    // Counts by position because the number goes into the name of an embedded file, and skipped
    // entries count as well: an "image/png" after one kept link becomes "2.png".
    for (size_t i = 0; i < attachments.size(); ++i) {
        const TvAttachment& attachment = attachments[i];
        if (attachment.Data.empty()) continue;
        std::string name, description, type;
        if (attachment.Kind == vtBinary) {
            const size_t slash = attachment.FormatType.find('/');
            // A format without '/' is used whole as the extension, and an empty one leaves just
            // the number and the dot.
            name = std::to_string(i + 1) + "." +
                   (slash == std::string::npos ? attachment.FormatType
                                               : attachment.FormatType.substr(slash + 1));
            description = attachment.FileName.empty() ? name : attachment.FileName;
            type = GWConstant("ATTACHMENTFILE");
        } else {
            // A link ending in "/plan.html?v=3" is stored under "plan.html.url". The query is
            // missing only from the name, since the stored content is the full link text.
            name = LinkFileName(attachment.Data) + ".url";
            description = attachment.FileName.empty() ? name : attachment.FileName;
            type = GWConstant("ATTACHMENTURL");
        }
        GWAddAttachment(session, index, group, itemID, attachment.Data,
                        AttachmentFields(name, type, attachment.Data.size(), description,
                                         "mimetype=" + URLEncode(attachment.FormatType)));
    }
}

}  // namespace corvane
