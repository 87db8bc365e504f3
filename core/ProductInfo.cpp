#include "core/ProductInfo.h"

#include <filesystem>
#include <mutex>

#include "net/xml/XMLUnit.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"

#ifndef CORVANE_SUPPORT_URL
#define CORVANE_SUPPORT_URL ""
#endif
#ifndef CORVANE_WEB_URL
#define CORVANE_WEB_URL ""
#endif
#ifndef CORVANE_WHATSNEW_URL
#define CORVANE_WHATSNEW_URL ""
#endif
#ifndef CORVANE_PRODUCTS_XML_URL
#define CORVANE_PRODUCTS_XML_URL ""
#endif
#ifndef CORVANE_MODULE_DOWNLOAD_URL
#define CORVANE_MODULE_DOWNLOAD_URL ""
#endif

namespace corvane {
namespace {

std::mutex& InfoMutex() {
    static std::mutex m;
    return m;
}

TProductInformation& Info() {
    static TProductInformation info = DefaultProductInformation();
    return info;
}

// The text split at Delim, items trimmed, empty ones dropped.
std::vector<std::string> SplitTrimmed(std::string_view text, char delim) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(delim, start);
        if (end == std::string_view::npos) end = text.size();
        std::string item = Trim(text.substr(start, end - start));
        if (!item.empty()) out.push_back(std::move(item));
        start = end + 1;
    }
    return out;
}

bool IsNumber(std::string_view value, std::int32_t n) {
    const std::string t = Trim(value);
    return !t.empty() && StrToNum(t) == n &&
           (n != 0 || t.find_first_not_of("0+-") == std::string::npos);
}

}  // namespace

TProductInformation DefaultProductInformation() {
    TProductInformation info;
    info.SupportUrl = CORVANE_SUPPORT_URL;
    info.WebUrl = CORVANE_WEB_URL;
    info.WhatIsNewUrl = CORVANE_WHATSNEW_URL;
    info.ProductsXmlUrl = CORVANE_PRODUCTS_XML_URL;
    info.ModuleDownloadUrl = CORVANE_MODULE_DOWNLOAD_URL;
    return info;
}

TProductInformation ProductInformation() {
    std::lock_guard<std::mutex> lock(InfoMutex());
    return Info();
}

void SetProductInformation(const TProductInformation& info) {
    std::lock_guard<std::mutex> lock(InfoMutex());
    Info() = info;
}

bool LoadProductInformation(std::string_view fileName) {
    const std::string name(fileName.substr(0, 255));
    std::error_code ec;
    if (name.empty() || !std::filesystem::is_regular_file(name, ec)) return false;
    TXMLObject tree;
    tree.LoadFromFile(name);
    TProductInformation info = ProductInformation();
    auto read = [&](std::string_view key, auto&& apply) {
        const std::string value = tree.GetPathValue(key);
        if (!value.empty()) apply(value);
    };
    read("/INFORMATION/PREFIX", [&](const std::string& v) { info.Prefix = v; });
    read("/INFORMATION/COUNTRY",
         [&](const std::string& v) { info.Countries = SplitTrimmed(v, ';'); });
    read("/INFORMATION/DISABLEOTHERCOUNTRIES",
         [&](const std::string& v) { info.DisableOtherCountries = IsNumber(v, 1); });
    read("/INFORMATION/LANGUAGE", [&](const std::string& v) { info.Languages = v; });
    read("/INFORMATION/DEFAULTLANGUAGE", [&](const std::string& v) { info.DefaultLanguage = v; });
    read("/INFORMATION/DISABLEENGLISHLANG",
         [&](const std::string& v) { info.DisableEnglishLanguage = IsNumber(v, 1); });
    read("/INFORMATION/SUPPORTURL", [&](const std::string& v) { info.SupportUrl = v; });
    read("/INFORMATION/WEBURL", [&](const std::string& v) {
        info.WebUrl = v;
        if (info.WebUrl.back() != '/') info.WebUrl += '/';
    });
    read("/INFORMATION/WHATISNEWURL", [&](const std::string& v) { info.WhatIsNewUrl = v; });
    read("/INFORMATION/SETUPEMAIL", [&](const std::string& v) { info.SetupEmail = v; });
    read("/INFORMATION/SETUPSENDER", [&](const std::string& v) { info.SetupSender = v; });
    read("/INFORMATION/PRODUCTSXML", [&](const std::string& v) { info.ProductsXmlUrl = v; });
    read("/INFORMATION/MODULEDOWNLOAD", [&](const std::string& v) { info.ModuleDownloadUrl = v; });
    read("/INFORMATION/COPYRIGHTTEXT", [&](const std::string& v) { info.CopyrightText = v; });
    read("/INFORMATION/INTERFACEMODE",
         [&](const std::string& v) { info.InterfaceMode = IsNumber(v, 0); });
    read("/INFORMATION/FOOTERVALUE", [&](const std::string& v) { info.FooterValue = v; });
    read("/INFORMATION/MENUOVERRIDE",
         [&](const std::string& v) { info.MenuOverrides = SplitTrimmed(v, '\n'); });
    SetProductInformation(info);
    return true;
}

}  // namespace corvane
