/*
 * Reading loads a rules file, runs its text through one installed conversion and copies the XML to
 * the caller's buffer. Writing checks the buffer's XML, converts it back and replaces or deletes
 * the file. Both directions depend on process-wide hooks, so the matching one must be set first.
 */
#include "config/ContentFilterXML.h"

#include "config/APIConstants.h"
#include "config/ValueBuffers.h"
#include "core/AtomicFile.h"
#include "net/xml/XMLUnit.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/WholeFile.h"
#include "platform/text/StringUnit.h"

namespace corvane {

// The static is built on first call, so a hook can be installed during static initialization of
// another unit.
TRuleLinesToContentXMLHook& RuleLinesToContentXMLHook() {
    static TRuleLinesToContentXMLHook hook;
    return hook;
}

TContentXMLToRuleLinesHook& ContentXMLToRuleLinesHook() {
    static TContentXMLToRuleLinesHook hook;
    return hook;
}

std::int32_t GetRulesFileAsXML(std::string_view fileName, bool accountFile, void* buf,
                               std::int32_t& size) {
    const TRuleLinesToContentXMLHook& hook = RuleLinesToContentXMLHook();
    if (!hook.IsSet()) return E_FAILURE;
    const std::string lines = FileExists(fileName) ? LoadFileToString(fileName) : std::string();
    return StringToValueBuffer(hook.CallOr(std::string(), lines, accountFile), buf, size);
}

bool IsContentFilterXML(std::string_view text) {
    TXMLObject root;
    root.ParseXML(text, true);
    if (root.FindChild("CONTENTFILTER") == nullptr) return false;
    const std::string end = TrimRight(text);
    const auto endsWith = [&end](std::string_view tail) {
        // The size test runs first: with 10 characters against a 16-character tail, the unsigned
        // subtraction would wrap and compare would throw.
        return end.size() >= tail.size() &&
               end.compare(end.size() - tail.size(), tail.size(), tail) == 0;
    };
    return endsWith("</CONTENTFILTER>") || endsWith("<CONTENTFILTER/>");
}

std::int32_t SetRulesFileFromXML(std::string_view fileName, bool accountFile, const void* buf,
                                 std::int32_t size) {
    const TContentXMLToRuleLinesHook& hook = ContentXMLToRuleLinesHook();
    if (!hook.IsSet() || fileName.empty()) return E_FAILURE;
    const std::string xml = ValueBufferToString(buf, size);
    // Empty XML skips the check and still reaches the conversion, which is how a caller can clear
    // the rules.
    if (!xml.empty() && !IsContentFilterXML(xml)) return E_FAILURE;
    return ReplaceRulesFile(fileName, hook.CallOr(std::string(), xml, accountFile));
}

std::int32_t ReplaceRulesFile(std::string_view fileName, std::string_view lines) {
    // A file already absent counts as deleted.
    if (lines.empty()) return !FileExists(fileName) || RemoveFile(fileName) ? S_OK : E_FAILURE;
    return ReplaceFileAtomic(fileName, lines, true) ? S_OK : E_FAILURE;
}

}  // namespace corvane
