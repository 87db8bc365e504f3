// How the product presents itself: values an installation can adjust in
// xml/info.xml (name prefix, countries and languages offered, web
// addresses, set-up address and sender, copyright, interface mode, footer,
// menu overrides). Every value keeps its built-in default while the file
// or its key is missing. The values are process-wide; they are set at
// start-up and read from any thread (the accessor copies under a lock).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvane {

struct TProductInformation {
    std::string Prefix;
    std::vector<std::string> Countries;
    bool DisableOtherCountries = false;
    std::string Languages;
    std::string DefaultLanguage;
    bool DisableEnglishLanguage = false;
    std::string SupportUrl;
    std::string WebUrl;
    std::string WhatIsNewUrl;
    std::string SetupEmail;
    std::string SetupSender;
    std::string ProductsXmlUrl;  // the product-news document
    std::string ModuleDownloadUrl;
    std::string CopyrightText;
    bool InterfaceMode = true;
    std::string FooterValue;
    std::vector<std::string> MenuOverrides;
};

// The web addresses a build starts with; an empty value stays empty. They
// come from the build's configuration (CORVANE_SUPPORT_URL and friends).
TProductInformation DefaultProductInformation();

// A copy of the current values.
TProductInformation ProductInformation();
// Replaces the values (tests; start-up resets them with the defaults).
void SetProductInformation(const TProductInformation& info);

// Reads FileName (at most 255 characters) into the values: each key below
// /INFORMATION in its order, an empty value leaving the current one. False,
// and nothing changed, when the file does not exist.
bool LoadProductInformation(std::string_view fileName);

}  // namespace corvane
