// The fixture time zones of platform/os/testdata/zones.zi, compiled with zic
// into a temporary folder, and a switch that makes one of them the local
// zone of the C library (TZ) for the life of the object.
#pragma once

#include <stdlib.h>
#include <time.h>

#include <stdexcept>
#include <string>

#include "testsupport/TempDir.h"
#include "testsupport/ToolOutput.h"

namespace corvane::testing {

class FixtureZones {
  public:
    FixtureZones() {
        const char* tz = ::getenv("TZ");
        hadTZ_ = tz != nullptr;
        if (tz) savedTZ_ = tz;
        int rc = -1;
        const std::string err =
            ToolOutput("zic -b fat -d " + ShellQuote(dir_.File("zones")) + " " +
                           ShellQuote(FixturePath("platform/os", "zones.zi")) + " 2>&1",
                       &rc);
        if (rc != 0) throw std::runtime_error("zic failed: " + err);
    }
    ~FixtureZones() {
        if (hadTZ_)
            ::setenv("TZ", savedTZ_.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    FixtureZones(const FixtureZones&) = delete;
    FixtureZones& operator=(const FixtureZones&) = delete;

    // The compiled file of a zone ("Test/CET"); "UTC" names a zone of no
    // offset.
    std::string File(const std::string& name) const { return dir_.File("zones/" + name); }

    // Makes the zone the C library's local zone; "UTC" sets TZ to UTC0.
    void Use(const std::string& name) const {
        const std::string value = name == "UTC" ? std::string("UTC0") : ":" + File(name);
        ::setenv("TZ", value.c_str(), 1);
        ::tzset();
    }

    // The TZ value that Use(name) sets, for child processes.
    std::string TZValue(const std::string& name) const {
        return name == "UTC" ? std::string("UTC0") : ":" + File(name);
    }

    const TempDir& Dir() const { return dir_; }

  private:
    TempDir dir_;
    bool hadTZ_ = false;
    std::string savedTZ_;
};

}  // namespace corvane::testing
