/* The interface between the web server and its extension libraries.
 *
 * An extension is a shared library exporting, with C linkage and the
 * platform's default C calling convention:
 *   int32_t  GetExtensionVersion(THSE_VERSION_INFO* info);   required
 *   uint32_t HttpExtensionProc(TEXTENSION_CONTROL_BLOCK* ecb); required
 *   int32_t  TerminateExtension(uint32_t flags);               optional
 * Booleans are int32_t (0 false). For each request the server fills a
 * control block whose ConnID the extension passes back to the four
 * callbacks; a callback that fails returns 0 and leaves its reason in
 * errno: 1413 (an unknown connection, variable or request) or 122 (the
 * buffer is too small; *size then holds the size needed, terminating NUL
 * included). Texts are NUL-terminated bytes.
 *
 * The records keep the field order of the published extension interface;
 * with 32-bit pointers the control block is 144 bytes, the version record
 * 260 and the send-header record 17 (packed, a one-byte keep-connection
 * flag). Support requests: 1016 sends the response head, 1001 maps a URL
 * path to a file path; every other request fails with 1413.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void* HCONN;

enum {
    HSE_STATUS_SUCCESS = 1,
    HSE_STATUS_SUCCESS_AND_KEEP_CONN = 2,
    HSE_STATUS_PENDING = 3,
    HSE_STATUS_ERROR = 4,
};

enum {
    HSE_REQ_SEND_RESPONSE_HEADER = 3,
    HSE_REQ_MAP_URL_TO_PATH = 1001,
    HSE_REQ_MAP_URL_TO_PATH_EX = 1012,
    HSE_REQ_SEND_RESPONSE_HEADER_EX = 1016,
};

enum {
    ISAPI_ERROR_INSUFFICIENT_BUFFER = 122,
    ISAPI_ERROR_INVALID_INDEX = 1413,
};

typedef int32_t (*TGetServerVariableProc)(HCONN conn, const char* name, void* buffer,
                                          uint32_t* size);
typedef int32_t (*TWriteClientProc)(HCONN conn, const void* buffer, uint32_t* bytes,
                                    uint32_t reserved);
typedef int32_t (*TReadClientProc)(HCONN conn, void* buffer, uint32_t* size);
typedef int32_t (*TServerSupportFunctionProc)(HCONN conn, uint32_t request, void* buffer,
                                              uint32_t* size, uint32_t* dataType);

typedef struct THSE_VERSION_INFO {
    uint32_t dwExtensionVersion;
    char lpszExtensionDesc[256];
} THSE_VERSION_INFO;

typedef struct TEXTENSION_CONTROL_BLOCK {
    uint32_t cbSize;
    uint32_t dwVersion;
    HCONN ConnID;
    uint32_t dwHttpStatusCode;
    char lpszLogData[80];
    const char* lpszMethod;
    const char* lpszQueryString;
    const char* lpszPathInfo;
    const char* lpszPathTranslated;
    uint32_t cbTotalBytes;
    uint32_t cbAvailable;
    const unsigned char* lpbData;
    const char* lpszContentType;
    TGetServerVariableProc GetServerVariable;
    TWriteClientProc WriteClient;
    TReadClientProc ReadClient;
    TServerSupportFunctionProc ServerSupportFunction;
} TEXTENSION_CONTROL_BLOCK;

#pragma pack(push, 1)
typedef struct THSE_SEND_HEADER_EX_INFO {
    const char* pszStatus;
    const char* pszHeader;
    uint32_t cchStatus;
    uint32_t cchHeader;
    uint8_t fKeepConn;
} THSE_SEND_HEADER_EX_INFO;
#pragma pack(pop)

typedef int32_t (*TGetExtensionVersion)(THSE_VERSION_INFO* info);
typedef uint32_t (*THttpExtensionProc)(TEXTENSION_CONTROL_BLOCK* ecb);
typedef int32_t (*TTerminateExtension)(uint32_t flags);

#ifdef __cplusplus
}
#endif

#if defined(__cplusplus) && UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(TEXTENSION_CONTROL_BLOCK) == 144, "control block layout");
static_assert(sizeof(THSE_SEND_HEADER_EX_INFO) == 17, "send-header layout");
#endif
#if defined(__cplusplus)
static_assert(sizeof(THSE_VERSION_INFO) == 260, "version record layout");
#endif
