/* The test extension: what it does depends on the query string.
 *   vars   the variable protocol: a buffer of the value's length fails with
 *          122 and the size needed, one more byte succeeds; INSTANCE_ID;
 *          an unknown name fails with 1413. Answers with a length.
 *   chunk  a head without a length, then writes of 0, 10 and 256 bytes.
 *   read   reads the body with ReadClient and answers its length and sum.
 *   map    maps "/a/b.txt" with 1001 (first with a buffer too small);
 *          1012 and 3 fail with 1413.
 */
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "web/ISAPIExtension.h"

/* Runs the control block's callbacks with both good and deliberately bad arguments and reports the
   raw results as text, so that a client can check the server's side. HttpExtensionProc picks a
   branch by comparing the whole query string. Most branches format their findings into one local
   buffer and pass it to Answer, which sends the head and then the body. Only the termination
   counter outlives a request. */
#define EXPORT __attribute__((visibility("default")))

/* Keeps its value only while the library stays loaded; a fresh load starts at 0 again. */
static int terminated = 0;

/* A result of 0 refuses the load, so building with REFUSE_TO_LOAD gives a variant for testing that
   path. */
EXPORT int32_t GetExtensionVersion(THSE_VERSION_INFO* info) {
    info->dwExtensionVersion = 0x00050000;
    strcpy(info->lpszExtensionDesc, "test extension");
#ifdef REFUSE_TO_LOAD
    return 0;
#else
    return 1;
#endif
}

EXPORT int32_t TerminateExtension(uint32_t flags) {
    (void)flags;
    terminated++;
    return 1;
}

static int SendHead(TEXTENSION_CONTROL_BLOCK* ecb, const char* status, const char* header) {
    THSE_SEND_HEADER_EX_INFO info;
    /* Zeroes the members not set below, so the server never reads stack leftovers. */
    memset(&info, 0, sizeof info);
    info.pszStatus = status;
    info.cchStatus = (uint32_t)strlen(status);
    info.pszHeader = header;
    info.cchHeader = (uint32_t)strlen(header);
    return ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_SEND_RESPONSE_HEADER_EX, &info, NULL,
                                      NULL);
}

/* Body must be a zero-terminated string, as strlen gives both the announced and the written
   length: "terminated=0" announces and writes 12 bytes. */
static void Answer(TEXTENSION_CONTROL_BLOCK* ecb, const char* body) {
    char header[128];
    snprintf(header, sizeof header, "Content-Type: text/plain\r\nContent-Length: %u\r\n\r\n",
             (unsigned)strlen(body));
    SendHead(ecb, "200 OK", header);
    uint32_t n = (uint32_t)strlen(body);
    ecb->WriteClient(ecb->ConnID, body, &n, 0);
}

EXPORT uint32_t HttpExtensionProc(TEXTENSION_CONTROL_BLOCK* ecb) {
    char out[4096];
    /* A missing query string becomes "", which matches no branch and ends in the error status. */
    const char* q = ecb->lpszQueryString ? ecb->lpszQueryString : "";
    if (strcmp(q, "vars") == 0) {
        char value[256];
        uint32_t size = 0;
        /* The size of REQUEST_METHOD's value first. */
        int ok1 = ecb->GetServerVariable(ecb->ConnID, "REQUEST_METHOD", value, &size);
        /* errno is saved right after each call, before a later call can overwrite it. */
        int err1 = errno;
        uint32_t needed = size;
        /* For GET the needed size is 4, so 3 has room for the letters but not for the final zero. */
        size = needed - 1;
        int ok2 = ecb->GetServerVariable(ecb->ConnID, "REQUEST_METHOD", value, &size);
        int err2 = errno;
        size = needed;
        int ok3 = ecb->GetServerVariable(ecb->ConnID, "REQUEST_METHOD", value, &size);
        char instance[64];
        uint32_t isize = sizeof instance;
        int ok4 = ecb->GetServerVariable(ecb->ConnID, "INSTANCE_ID", instance, &isize);
        uint32_t usize = sizeof value;
        char unknown[8];
        int ok5 = ecb->GetServerVariable(ecb->ConnID, "NO_SUCH_VARIABLE", unknown, &usize);
        int err5 = errno;
        char all[1024];
        uint32_t asize = sizeof all;
        int ok6 = ecb->GetServerVariable(ecb->ConnID, "ALL_HTTP", all, &asize);
        /* A buffer is printed only if its call succeeded, since otherwise it may hold no valid
           string. */
        snprintf(out, sizeof out,
                 "probe=%d/%d/%u short=%d/%d exact=%d/%s instance=%d/%s unknown=%d/%d all=%d/%s",
                 ok1, err1, needed, ok2, err2, ok3, ok3 ? value : "", ok4, ok4 ? instance : "", ok5,
                 err5, ok6, ok6 ? all : "");
        Answer(ecb, out);
        return HSE_STATUS_SUCCESS;
    }
    if (strcmp(q, "chunk") == 0) {
        SendHead(ecb, "200 OK", "Content-Type: text/plain\r\n\r\n");
        char block[256];
        memset(block, 'c', sizeof block);
        /* In chunked coding an empty chunk ends the body, so a server passing this write on as a
           chunk would cut off the 266 bytes that follow. */
        uint32_t n = 0;
        ecb->WriteClient(ecb->ConnID, block, &n, 0);
        n = 10;
        ecb->WriteClient(ecb->ConnID, block, &n, 0);
        n = 256;
        ecb->WriteClient(ecb->ConnID, block, &n, 0);
        return HSE_STATUS_SUCCESS;
    }
    if (strcmp(q, "read") == 0) {
        unsigned long total = 0, sum = 0;
        unsigned char buf[1000];
        for (;;) {
            /* ReadClient replaces n with the count it read, so the capacity is set anew each
               round. A body "AB" gives read=2 sum=131. */
            uint32_t n = sizeof buf;
            if (!ecb->ReadClient(ecb->ConnID, buf, &n) || n == 0) break;
            for (uint32_t i = 0; i < n; ++i) sum += buf[i];
            total += n;
        }
        snprintf(out, sizeof out, "read=%lu sum=%lu announced=%u", total, sum, ecb->cbTotalBytes);
        Answer(ecb, out);
        return HSE_STATUS_SUCCESS;
    }
    if (strcmp(q, "map") == 0) {
        char path[512];
        strcpy(path, "/a/b.txt");
        /* The path takes 9 bytes with its final zero, so 4 is too small even for the input. */
        uint32_t size = 4;
        int ok1 =
            ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_MAP_URL_TO_PATH, path, &size, NULL);
        int err1 = errno;
        uint32_t needed = size;
        /* The buffer is both input and output, so the URL is put back before the second try. */
        strcpy(path, "/a/b.txt");
        size = sizeof path;
        int ok2 =
            ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_MAP_URL_TO_PATH, path, &size, NULL);
        uint32_t s3 = 0;
        int ok3 =
            ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_MAP_URL_TO_PATH_EX, path, &s3, NULL);
        int err3 = errno;
        int ok4 =
            ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_SEND_RESPONSE_HEADER, NULL, NULL, NULL);
        int err4 = errno;
        /* A handle the server never gave out. */
        uint32_t bogus = 1;
        int ok5 = ecb->WriteClient((HCONN)&bogus, "x", &bogus, 0);
        int err5 = errno;
        snprintf(out, sizeof out, "small=%d/%d/%u mapped=%d/%s ex=%d/%d send=%d/%d bogus=%d/%d",
                 ok1, err1, needed, ok2, ok2 ? path : "", ok3, err3, ok4, err4, ok5, err5);
        Answer(ecb, out);
        return HSE_STATUS_SUCCESS;
    }
    if (strcmp(q, "terminated") == 0) {
        snprintf(out, sizeof out, "terminated=%d", terminated);
        Answer(ecb, out);
        return HSE_STATUS_SUCCESS;
    }
    /* Reached without anything having been sent. */
    return HSE_STATUS_ERROR;
}
