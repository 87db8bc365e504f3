// The build's product name and version texts.
#pragma once

#include <string_view>

namespace corvane {

// The product's name, as titles and banners show it.
constexpr std::string_view ProductName = "Corvane";
// The release number (a.b.c), compared with peers' versions.
constexpr std::string_view ProgramVersionNumber = "10.0.0";
// The name of the operating-system build.
constexpr std::string_view ProgramBuildName = "Linux";
// The program's version text: the release number, a blank and the build
// name. The settings save writes it into C_SettingsVersion.
constexpr std::string_view ProgramVersionText = "10.0.0 Linux";

}  // namespace corvane
