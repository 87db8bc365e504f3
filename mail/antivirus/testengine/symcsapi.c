/* A stand-in for the scan-engine client library, for the tests of the
 * engine dispatcher. It exports the six entry points the client calls and
 * judges a file by markers in its content:
 *   EICAR    an infection (-1) whose problem text is " EICAR Test String "
 *   NONAME   an infection (-3) whose problem text cannot be read
 *   ERRFILE  the scan fails with code 5
 * anything else is clean (0). A server text that holds "refuse"
 * makes the start-up fail. FakeSymantecLastServer gives the server text
 * of the last start-up and FakeSymantecOpenClients the clients started and
 * not shut down, so a test can see what the client passed and that it
 * paired every start with a shut-down. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define EXPORT __attribute__((visibility("default")))

static char lastServer[512];
static int openClients;
static int openResults;

struct result {
    int infected;
    int readable;
};

static int FileHolds(const char* path, const char* marker) {
    FILE* f = fopen(path, "rb");
    if (!f) return 0;
    char buf[65536];
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    buf[n] = '\0';
    return strstr(buf, marker) != NULL;
}

EXPORT int ScanClientStartUp(void** client, const char* serverText) {
    snprintf(lastServer, sizeof lastServer, "%s", serverText ? serverText : "");
    if (serverText && strstr(serverText, "refuse")) return 1;
    *client = malloc(1);
    __atomic_add_fetch(&openClients, 1, __ATOMIC_SEQ_CST);
    return 0;
}

EXPORT int ScanClientShutDown(void* client) {
    free(client);
    __atomic_sub_fetch(&openClients, 1, __ATOMIC_SEQ_CST);
    return 0;
}

EXPORT int ScanClientScanFile(void* client, const char* path, const char* originalPath,
                              int reserved, const char* options, void** result) {
    (void)client;
    (void)reserved;
    *result = NULL;
    if (!path || !originalPath || strcmp(path, originalPath) != 0) return 7;
    if (!options || strcmp(options, "ScanOnly:1") != 0) return 8;
    struct result* r = calloc(1, sizeof *r);
    __atomic_add_fetch(&openResults, 1, __ATOMIC_SEQ_CST);
    *result = r;
    if (FileHolds(path, "ERRFILE")) return 5;
    if (FileHolds(path, "EICAR")) {
        r->infected = 1;
        r->readable = 1;
        return -1;
    }
    if (FileHolds(path, "NONAME")) {
        r->infected = 1;
        return -3;
    }
    return 0;
}

EXPORT int ScanResultGetNumProblems(void* result, int* count) {
    struct result* r = result;
    *count = r && r->infected ? 1 : 0;
    return 0;
}

EXPORT int ScanResultGetProblem(void* result, int index, int attribute, char* buffer, int* length) {
    struct result* r = result;
    if (!r || !r->readable || index != 0 || attribute != 1 || *length < 32) return 2;
    const char* text = " EICAR Test String ";
    memcpy(buffer, text, strlen(text));
    *length = (int)strlen(text);
    return 0;
}

EXPORT int ScanResultsFree(void* result) {
    free(result);
    __atomic_sub_fetch(&openResults, 1, __ATOMIC_SEQ_CST);
    return 0;
}

EXPORT const char* FakeSymantecLastServer(void) {
    return lastServer;
}

EXPORT int FakeSymantecOpenClients(void) {
    return __atomic_load_n(&openClients, __ATOMIC_SEQ_CST) +
           __atomic_load_n(&openResults, __ATOMIC_SEQ_CST);
}
