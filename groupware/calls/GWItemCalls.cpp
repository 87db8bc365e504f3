// The calls on the extras of an item: its attributes, its attached files,
// the vCard form of a contact and the conversion of versit texts. Each call
// reaches the item only as one of its session entry's group that the
// session may see (events and contacts alike), with the rights the call
// needs; the stores behind them are the attribute store, the attachment
// store and the contact conversion.
#include <exception>

#include "groupware/convert/ContactVersit.h"
#include "groupware/convert/ConvertParams.h"
#include "groupware/database/GWTextFormats.h"
#include "groupware/store/GWAttachments.h"
#include "groupware/store/GWCallRoutines.h"
#include "groupware/store/GWContacts.h"
#include "groupware/store/GWStoreLookups.h"
#include "platform/mime/HtmlText.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

// The session entry of a call on ItemID (cut at ';'), switched to the
// item's own entry in a joined folder session; -1 without one.
std::int32_t ItemCallEntry(TGWSessionCall& call, const std::string& sessionID,
                           std::string& itemID) {
    std::int32_t index = call.FindEntry(sessionID);
    if (index < 0) return index;
    IsNewItemID(itemID);
    ResolveVirtualFolderItem(*call, index, itemID);
    return index;
}

bool MayWrite(TGWSessionObject& s, std::int32_t index, const std::string& itemID,
              TGroupRightFlag right) {
    TEntryContact item;
    if (!FindEntryItem(s, index, itemID, &item)) return false;
    return item.Own || s.GroupSessions[index].Rights.Has(right);
}

// The attachment list of an item (only FileName when given), or with
// Content the content of FileName.
std::string ReadAttachments(const std::string& sessionID, std::string itemID,
                            const std::string& fileName, bool content) {
    try {
        TGWSessionCall call(sessionID);
        if (!call) return {};
        const std::int32_t index = ItemCallEntry(call, sessionID, itemID);
        if (index < 0) return {};
        TGWSessionObject& s = *call;
        s.LastError = 5;
        if (itemID.empty()) return {};
        s.LastError = 4;
        std::string group = s.GroupSessions[index].GroupID;
        if (!FindEntryItem(s, index, itemID, nullptr)) return {};
        MapFileFolderItem(s, index, group, itemID);
        return content ? ReadGWAttachmentFile(s, index, group, itemID, fileName)
                       : GetAttachmentListText(s, index, group, itemID, fileName);
    } catch (const std::exception&) {
        return {};
    }
}

// Runs Write on the attachments of an item the session may change with
// Right (or as its own item); the codes of the attachment writes.
template <class F>
void WriteAttachments(const std::string& sessionID, std::string itemID, TGroupRightFlag right,
                      F write) {
    try {
        TGWSessionCall call(sessionID);
        if (!call) return;
        const std::int32_t index = ItemCallEntry(call, sessionID, itemID);
        if (index < 0) return;
        TGWSessionObject& s = *call;
        s.LastError = 5;
        if (itemID.empty()) return;
        s.LastError = 2;
        if (s.Anonymous) return;
        s.LastError = 3;
        if (!MayWrite(s, index, itemID, right)) return;
        s.LastError = 4;
        std::string group = s.GroupSessions[index].GroupID;
        MapFileFolderItem(s, index, group, itemID);
        write(s, index, group, itemID);
    } catch (const std::exception&) {
    }
}

}  // namespace

std::string GWGetItemAttributes(const std::string& arg1, const std::string& arg2,
                                const std::string& arg3, bool arg4) {
    try {
        std::string itemID = arg2;
        TGWSessionCall call(arg1);
        if (!call) return {};
        const std::int32_t index = ItemCallEntry(call, arg1, itemID);
        if (index < 0) return {};
        TGWSessionObject& s = *call;
        s.LastError = 5;
        if (itemID.empty()) return {};
        s.LastError = 4;
        if (!FindEntryItem(s, index, itemID, nullptr)) return {};
        std::string condition = Trim(arg3);
        CheckGWCallerCondition(condition);
        return GetItemAttributesText(itemID, condition, !arg4, false);
    } catch (const std::exception&) {
        return {};
    }
}

std::string GWSaveItemAttribute(const std::string& arg1, const std::string& arg2,
                                const std::string& arg3, const std::string& arg4) {
    try {
        std::string itemID = arg2;
        TGWSessionCall call(arg1);
        if (!call) return {};
        const std::int32_t index = ItemCallEntry(call, arg1, itemID);
        if (index < 0) return {};
        TGWSessionObject& s = *call;
        s.LastError = 5;
        if (itemID.empty()) return {};
        s.LastError = 3;
        if (s.Anonymous || !MayWrite(s, index, itemID, grAdd)) return {};
        s.LastError = 4;
        const std::string type = GetOrSetUrlParam("AtrType", arg4, '&', false, {}, false);
        const std::string param = GetOrSetUrlParam("AtrParam", arg4, '&', false, {}, false);
        return AddItemAttribute(s, itemID, type, arg3, param);
    } catch (const std::exception&) {
        return {};
    }
}

bool GWDeleteItemAttribute(const std::string& arg1, const std::string& arg2,
                           const std::string& arg3, const std::string& arg4) {
    try {
        std::string itemID = arg2;
        TGWSessionCall call(arg1);
        if (!call) return false;
        const std::int32_t index = ItemCallEntry(call, arg1, itemID);
        if (index < 0) return false;
        TGWSessionObject& s = *call;
        // The right is judged before the id: an empty id leaves code 3 to
        // a session that could not write anyway.
        s.LastError = 3;
        if (s.Anonymous) return false;
        if (itemID.empty()) {
            if (!s.GroupSessions[index].Rights.Has(grAdd)) return false;
            s.LastError = 5;
            return false;
        }
        if (!MayWrite(s, index, itemID, grAdd)) return false;
        s.LastError = 4;
        return GWDeleteItemAttributes(s, itemID, Trim(arg3), Trim(arg4));
    } catch (const std::exception&) {
        return false;
    }
}

std::string GWGetItemAttachmentList(const std::string& arg1, const std::string& arg2,
                                    const std::string& arg3) {
    return ReadAttachments(arg1, arg2, arg3, false);
}

std::string GWGetItemAttachment(const std::string& arg1, const std::string& arg2,
                                const std::string& arg3) {
    return ReadAttachments(arg1, arg2, arg3, true);
}

std::string GWAddItemAttachment(const std::string& arg1, const std::string& arg2,
                                const std::string& arg3, const std::string& arg4) {
    std::string stored;
    WriteAttachments(arg1, arg2, grAdd,
                     [&](TGWSessionObject& s, std::int32_t index, const std::string& group,
                         const std::string& item) {
                         stored = GWAddAttachment(s, index, group, item, arg4, arg3);
                     });
    return stored;
}

bool GWDeleteItemAttachments(const std::string& arg1, const std::string& arg2,
                             const std::string& arg3) {
    bool deleted = false;
    WriteAttachments(arg1, arg2, grModify,
                     [&](TGWSessionObject& s, std::int32_t index, const std::string& group,
                         const std::string& item) {
                         deleted = GWDeleteAttachments(s, index, group, item, arg3, {});
                     });
    return deleted;
}

std::string GWGetItemAttachmentPath(const std::string& arg1, const std::string& arg2,
                                    const std::string& arg3, const std::string& arg4,
                                    TCalendarConnection* connection) {
    try {
        std::string itemID = arg2;
        TGWSessionCall call(arg1);
        if (!call) return {};
        const std::int32_t index = ItemCallEntry(call, arg1, itemID);
        if (index < 0) return {};
        TGWSessionObject& s = *call;
        s.LastError = 5;
        if (itemID.empty()) return {};
        if (!FindEntryItem(s, index, itemID, nullptr)) return {};
        // A server path goes only to callers on this machine: others get
        // the WebDAV link in its place.
        return ResolveAttachmentPath(s, index, s.GroupSessions[index].GroupID, itemID, arg3, arg4,
                                     connection == nullptr);
    } catch (const std::exception&) {
        return {};
    }
}

std::string GWGetvCard(const std::string& arg1, const std::string& arg2, const std::string& arg3) {
    try {
        {
            TGWSessionCall call(arg1);
            if (!call) return {};
            if (call.FindEntry(arg1) < 0) return {};
            call->LastError = 4;
        }
        return ContactToVersit(arg1, arg2, arg3, nullptr);
    } catch (const std::exception&) {
        return {};
    }
}

std::string GWAddvCard(const std::string& arg1, const std::string& arg2, const std::string& arg3,
                       const std::string& arg4) {
    try {
        std::string itemID = arg3;
        {
            TGWSessionCall call(arg1);
            if (!call) return {};
            const std::int32_t index = ItemCallEntry(call, arg1, itemID);
            if (index < 0) return {};
            TGWSessionObject& s = *call;
            s.LastError = 2;
            if (s.Anonymous) return {};
            s.LastError = 3;
            const bool isNew = itemID.empty();
            TEntryContact contact;
            if (!isNew && !FindEntryContact(s, index, itemID, &contact)) return {};
            if (!contact.Own && !s.GroupSessions[index].Rights.Has(isNew ? grAdd : grModify))
                return {};
            s.LastError = 4;
        }
        return SaveVersitContact(arg1, itemID, arg2, arg4);
    } catch (const std::exception&) {
        return {};
    }
}

std::string GWConvertVersit(const std::string& arg1, const std::string& arg2,
                            const std::string& arg3) {
    try {
        if (!GetGWSessionObject(arg1)) return {};
        return ConvertVersit(arg2, arg3);
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace corvane
