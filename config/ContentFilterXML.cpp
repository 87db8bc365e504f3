#include "config/ContentFilterXML.h"

#include "config/APIConstants.h"
#include "config/ValueBuffers.h"
#include "core/AtomicFile.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/WholeFile.h"

namespace corvane {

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

std::int32_t SetRulesFileFromXML(std::string_view fileName, bool accountFile, const void* buf,
                                 std::int32_t size) {
    const TContentXMLToRuleLinesHook& hook = ContentXMLToRuleLinesHook();
    if (!hook.IsSet() || fileName.empty()) return E_FAILURE;
    const std::string lines =
        hook.CallOr(std::string(), ValueBufferToString(buf, size), accountFile);
    if (lines.empty()) return !FileExists(fileName) || RemoveFile(fileName) ? S_OK : E_FAILURE;
    return ReplaceFileAtomic(fileName, lines, true) ? S_OK : E_FAILURE;
}

}  // namespace corvane
