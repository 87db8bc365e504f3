// What a converted item carries beside its columns, moved between the
// versit objects and the store: extra attributes (unmapped X- properties,
// kept X- parameters, a calendar's time zones, a note's body, a contact's
// certificate) as the item's attribute rows, and attachments (files, links,
// a contact's photo) through the attachment store.
//
// Attribute rows by type: "x" an X- property (AtrParam its name, the value
// its value); "xattr" a kept parameter, the value its property name, its
// value digest, its name and its percent-encoded value joined by ';'; "tz"
// one VTIMEZONE of the calendar the object belongs to (calendar objects
// only); "note" the body of a note or file item; "cert" a contact's
// certificate (KEY). Rows of other types are left alone.
//
// Attachments: file entries (ATTACHMENTFILE) are given as links to their
// WebDAV address, or embedded with their content; link entries
// (ATTACHMENTURL) hold the link text and are always given as links; the
// photo entry (ATTACHMENTPHOTO, "ContactPicture.jpg") fills a contact's
// photo. Names come from the object, so every write goes through the
// store's name confinement and item lock; a name it refuses leaves that
// one attachment unsaved.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "groupware/session/GWSessions.h"
#include "groupware/versit/VersitCalendar.h"
#include "groupware/versit/VersitUnit.h"
#include "groupware/versit/VersitValues.h"

namespace corvane {

inline constexpr std::string_view kContactPictureName = "ContactPicture.jpg";

// Reads the item's attribute rows into Object (a TvCalendarObject, TvNote
// or TvCard). ItemClass is the item's class letter: a "note" row fills the
// body only for EVENTCLASSNOTE and EVENTCLASSFILE.
void LoadItemAttributes(std::string_view itemID, TXVersitParser& object,
                        std::string_view itemClass);
// Replaces the item's attribute rows by Object's: with OldItemID (an
// update) every row of that item goes first; then NewItemID gets one row
// per unmapped X- property, kept parameter, time zone of the object's
// calendar (calendar objects) and certificate (contacts).
void SaveItemAttributes(TGWSessionObject& session, std::string_view oldItemID,
                        std::string_view newItemID, TXVersitParser& object);

// The attachments of the item of entry Index: files and links appended to
// Attachments (files embedded with Embed), the photo into PhotoHolder when
// one is given. Nothing without an attachment index.
void LoadItemAttachments(TGWSessionObject& session, std::int32_t index, std::string_view itemID,
                         bool embed, TvCard* photoHolder, TvAttachments& attachments);
// Stores Attachments and PhotoHolder's photo for the item: links back to
// the item's own files keep those files (and are not stored again), every
// other stored file goes; then the photo, each embedded attachment as
// (position + 1) "." subtype and each other link as its file name + ".url"
// holding the link text.
void SaveItemAttachments(TGWSessionObject& session, std::int32_t index, std::string_view itemID,
                         const TvCard* photoHolder, TvAttachments& attachments);

// The file name a link names: the percent-decoded text after its last '/',
// cut at the first '?'.
std::string LinkFileName(std::string_view url);

}  // namespace corvane
