/*
 * Writes a note that carries a file as a File element and reads such an element back. Times travel
 * as UTC stamps, the body as Base64 marked by its enc attribute, and the content type in the
 * note's URL. The reader gives a note in every case, left as constructed when the text does not
 * parse or has no element.
 */
#include "groupware/convert/FileItems.h"

#include "groupware/convert/VersitXML.h"
#include "groupware/versit/VersitDates.h"
#include "net/xml/XMLUnit.h"
#include "platform/codec/Base64.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

std::string UTCStamp(TDateTime value) {
    return FormatVersitDate(vdtDateTime, tfUTC, nullptr, value, "", nullptr, nullptr, "");
}

TDateTime ReadStamp(const TXMLObject& item, std::string_view name) {
    return ParseVersitDate(item.GetChildValue(name, xetBoth), vdtDateTime, nullptr, nullptr);
}

}  // namespace

std::string FileItemToXML(const TvNote& note) {
    TXMLObject document;
    TXMLObject* file = document.AddChild("File");
    file->AddChild("sensitivity", std::to_string(ClassToSensitivity(note.Classification)), xetXML);
    file->AddChild("name", note.Summary, xetXML);
    file->AddChild("created", UTCStamp(note.Created), xetXML);
    file->AddChild("modified", UTCStamp(note.LastModified), xetXML);
    // This is the length of the body before Base64, so it is smaller than the text in the body
    // element. XMLToFileItem does not read it.
    file->AddChild("size", std::to_string(note.Body.size()), xetXML);
    file->AddChild("description", note.Description, xetXML);
    file->AddChild("categories", note.Categories, xetXML);
    file->AddChildIfValue("contenttype", note.URL, xetXML);
    TXMLObject* body = file->AddChild("body", Base64Encode(note.Body), xetXML);
    body->AddAttribute("enc", "base64", xetXML);
    return document.GetXML(true);
}

std::unique_ptr<TvNote> XMLToFileItem(std::string_view xml) {
    auto note = std::make_unique<TvNote>();
    TXMLObject document;
    if (!ParseItemXML(xml, document)) return note;
    const TXMLObject* item = FirstXMLElement(document);
    if (item == nullptr) return note;
    int32_t sensitivity = 0;
    TryStrToNum(Trim(item->GetChildValue("sensitivity", xetBoth)), sensitivity);
    note->Classification = SensitivityToClass(sensitivity);
    note->Created = ReadStamp(*item, "created");
    note->LastModified = ReadStamp(*item, "modified");
    note->Summary = item->GetChildValue("name", xetXML);
    note->Description = item->GetChildValue("description", xetXML);
    note->Categories = item->GetChildValue("categories", xetXML);
    note->URL = item->GetChildValue("contenttype", xetXML);
    if (const TXMLObject* body = item->FindChild("body")) {
        // The match is exact: with another value or no enc attribute the body is taken as it
        // stands. Without a body element the note's body is not set.
        if (body->GetAttribute("enc", xetXML) == "base64")
            note->Body = Base64Decode(body->GetValue(xetXML));
        else
            note->Body = body->GetValue(xetBoth);
    }
    return note;
}

}  // namespace corvane
