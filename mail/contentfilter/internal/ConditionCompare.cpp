/*
 * Compares texts against one condition value that is prepared in the constructor and then reused.
 * Match asks the text object for the form the comparison needs, passes it to Positive, and turns
 * the answer round for the negative types. The text object keeps each form it has made, so many
 * comparisons over one text fold and strip it just once.
 */
#include "mail/contentfilter/internal/ConditionCompare.h"

#include "core/ServerPaths.h"
#include "mail/contentfilter/ContentFilterConditions.h"
#include "mail/rules/PatternGroups.h"
#include "net/pcre/PCREBinding.h"
#include "platform/mime/HtmlEntities.h"
#include "platform/text/StringUnit.h"

namespace corvane::contentfilter {

// The reference stays valid while the object lives, because a form is never rebuilt. The source
// text is only viewed, so it must outlive this object.
const std::string& TCompareText::Get(bool stripHtml, bool lower) {
    // Without a '<' there is no tag to remove, and the cheaper unstripped forms are shared with
    // callers that did not ask for stripping.
    const bool strip = stripHtml && text_.find('<') != std::string_view::npos;
    if (!strip) {
        if (!lower) {
            if (!raw_) raw_ = std::string(text_);
            return *raw_;
        }
        if (!lower_) lower_ = LowerCase(text_);
        return *lower_;
    }
    if (!stripped_) stripped_ = StripXMLTags(text_, false, true, true);
    if (!lower) return *stripped_;
    if (!strippedLower_) strippedLower_ = LowerCase(*stripped_);
    return *strippedLower_;
}

TPreparedCompare::TPreparedCompare(TContainType containType, std::string_view value,
                                   std::uint8_t caseFlags, bool matchText)
    : type_(containType), flags_(caseFlags), matchText_(matchText) {
    const bool regex = type_ == ctRegEx || type_ == ctNoRegEx;
    const bool file = type_ == ctContainFile || type_ == ctNoContainFile;
    // Patterns are left alone because lower-casing would change their meaning: \S would become \s.
    // The compile option below ignores case instead.
    lower_ = (flags_ & cfMatchCase) == 0 && !regex;
    // A file name keeps its case; only the compared text is folded.
    value_ = lower_ && !file ? LowerCase(value) : std::string(value);
    if (type_ == ctContainList || type_ == ctNoContainList) {
        SplitToArray(value_, ';', items_, true);
    }
    if (regex) {
        if (!PCRELoaded()) LoadPCRE();
        const std::int32_t options = (flags_ & cfMatchCase) ? 0 : reIgnoreCase;
        regex_ = PCRECompile(value_.c_str(), options);
    }
    if (file) {
        // A value such as [name] stands for a group and is kept as written; other relative names
        // are placed under the configuration folder.
        const bool isFile = !(value_.size() >= 2 && value_.front() == '[' && value_.back() == ']');
        if (isFile && !value_.empty() && value_[0] != '/') value_ = ConfigFolder() + value_;
    }
}

TPreparedCompare::~TPreparedCompare() {
    if (regex_ != nullptr) PCREFree(static_cast<pcre*>(regex_));
}

bool TPreparedCompare::Positive(const std::string& t) const {
    const bool whole = (flags_ & cfWholeWord) != 0;
    switch (type_) {
        case ctIs:
        case ctIsNot:
            return t == value_;
        case ctStart:
        case ctNoStart:
            return FindSubStr(value_, t, 0, 0, whole) == 1;
        case ctContain:
        case ctNoContain:
            return FindSubStr(value_, t, 0, 0, whole) > 0;
        case ctEnd:
        case ctNoEnd: {
            if (value_.empty() || value_.size() > t.size()) return false;
            // Positions count from 1. For a value of 3 characters and a text of 5, start is 5 - 3
            // + 1 = 3, so an earlier occurrence cannot hide the one at the end.
            const auto start = static_cast<std::int32_t>(t.size() - value_.size() + 1);
            return FindSubStr(value_, t, start, 0, whole) == start;
        }
        case ctContainList:
        case ctNoContainList:
            for (const std::string& item : items_)
                if (FindSubStr(item, t, 0, 0, whole) > 0) return true;
            return false;
        case ctRegEx:
        case ctNoRegEx:
            return regex_ != nullptr && PCREExecText(static_cast<pcre*>(regex_), t) > 0;
        case ctContainFile:
        case ctNoContainFile: {
            const bool isFile =
                !(value_.size() >= 2 && value_.front() == '[' && value_.back() == ']');
            return MatchPatternGroup(t, value_, {}, isFile, matchText_, (flags_ & cfMatchCase) != 0,
                                     whole);
        }
    }
    return false;
}

bool TPreparedCompare::Match(TCompareText& text, bool allowHtml) const {
    const bool strip = allowHtml && (flags_ & cfStripHtml) != 0;
    const bool result = Positive(text.Get(strip, lower_));
    return IsNegativeContainType(type_) ? !result : result;
}

}  // namespace corvane::contentfilter
