// Where the source tree and the programs that the tests run stand. The
// values are fixed when the build is configured and live in one generated
// source per test program (corvane_test_paths in cmake/CorvaneFolders.cmake),
// so that no compiled test file depends on the folder the tree was cloned
// into and the compile cache serves every clone alike.
#pragma once

namespace corvane::testing::paths {

extern const char SOURCE_DIR[];
extern const char MAILADM[];
extern const char RPCD[];
extern const char SMTPD[];
extern const char IMAPD[];
extern const char IMD[];
extern const char WEBD[];
extern const char CALENDARD[];
extern const char SERVICE_TEST_DAEMON[];
extern const char TEST_SYMCSAPI[];
extern const char TEST_AVASTENGINE[];
extern const char TEST_SETIFACE[];
extern const char TEST_FILTER_BOTH[];
extern const char TEST_FILTER_PROC1[];
extern const char TEST_EXTENSION[];
extern const char TEST_EXTENSION_REFUSING[];
extern const char TEST_GATEWAY_FULL[];
extern const char TEST_GATEWAY_PLAIN[];
extern const char TEST_GATEWAY_NOINIT[];

}  // namespace corvane::testing::paths

#define CORVANE_SOURCE_DIR ::corvane::testing::paths::SOURCE_DIR
#define CORVANE_MAILADM ::corvane::testing::paths::MAILADM
#define CORVANE_RPCD ::corvane::testing::paths::RPCD
#define CORVANE_SMTPD ::corvane::testing::paths::SMTPD
#define CORVANE_IMAPD ::corvane::testing::paths::IMAPD
#define CORVANE_IMD ::corvane::testing::paths::IMD
#define CORVANE_WEBD ::corvane::testing::paths::WEBD
#define CORVANE_CALENDARD ::corvane::testing::paths::CALENDARD
#define CORVANE_SERVICE_TEST_DAEMON ::corvane::testing::paths::SERVICE_TEST_DAEMON
#define CORVANE_TEST_SYMCSAPI ::corvane::testing::paths::TEST_SYMCSAPI
#define CORVANE_TEST_AVASTENGINE ::corvane::testing::paths::TEST_AVASTENGINE
#define CORVANE_TEST_SETIFACE ::corvane::testing::paths::TEST_SETIFACE
#define CORVANE_TEST_FILTER_BOTH ::corvane::testing::paths::TEST_FILTER_BOTH
#define CORVANE_TEST_FILTER_PROC1 ::corvane::testing::paths::TEST_FILTER_PROC1
#define CORVANE_TEST_EXTENSION ::corvane::testing::paths::TEST_EXTENSION
#define CORVANE_TEST_EXTENSION_REFUSING ::corvane::testing::paths::TEST_EXTENSION_REFUSING
#define CORVANE_TEST_GATEWAY_FULL ::corvane::testing::paths::TEST_GATEWAY_FULL
#define CORVANE_TEST_GATEWAY_PLAIN ::corvane::testing::paths::TEST_GATEWAY_PLAIN
#define CORVANE_TEST_GATEWAY_NOINIT ::corvane::testing::paths::TEST_GATEWAY_NOINIT
