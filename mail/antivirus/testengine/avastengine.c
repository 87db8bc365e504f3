/* A stand-in for the avast engine library, for the tests of its binding.
 * It exports the eleven entry points the binding looks up and judges a
 * file by markers in its first MiB:
 *   EICAR-STANDARD-ANTIVIRUS-TEST-FILE  virus 0x4711, " Eicar-Test-Signature "
 *   NAMELESS      virus 0x99 whose details hold no name
 *   LONGNAME      virus 0x77 whose name fills the whole details record
 *   PASSWORD      the password-protected code 0xA448
 *   FLAGGED       virus 0x55 reported with the flag byte set (not a find)
 *   UNREPAIRABLE  the repair answers 0 but leaves the file as it was
 * anything else is clean; a file that cannot be opened fails the scan
 * with 2. Before reading, the size callback is asked with the flag set and
 * the file's size; a 0 answer skips the file. A repair writes "repaired"
 * over the file. The Fake* entry points let a test see the data path it
 * was given, the current folder at that moment, the work handles still
 * open and the clean-ups, make new work handles fail and change the
 * definitions date. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#define EXPORT __attribute__((visibility("default")))

#pragma pack(push, 1)
struct scan_result {
    uint32_t id;
    uint32_t flags;
};
struct vps_info {
    uint8_t reserved[4];
    uint32_t version;
    uint32_t count;
    char date[10];
    uint8_t tail;
};
#pragma pack(pop)

typedef int (*scan_cb)(void*, uint32_t, uint32_t, uint8_t, struct scan_result*, uint8_t*);
typedef int (*size_cb)(uint8_t, uint32_t);

struct work {
    scan_cb scan;
    size_cb size;
};

static char dataPath[4096];
static char cwdAtDataPath[4096];
static char vpsDate[11] = "07.11.2026";
static int openHandles;
static int cleanups;
static int failInit;

static int Holds(const char* buf, size_t n, const char* marker) {
    size_t m = strlen(marker);
    for (size_t i = 0; i + m <= n; ++i)
        if (memcmp(buf + i, marker, m) == 0) return 1;
    return 0;
}

EXPORT int avworkInitialize(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e,
                            scan_cb scan, size_cb size, void* user, void** handle) {
    if (a != 0 || b != 1 || c != 0x80FD || d != 0x820000 || e != 0x20 || !scan || !size ||
        user != NULL || !handle)
        return 9;
    if (__atomic_load_n(&failInit, __ATOMIC_SEQ_CST)) return 3;
    struct work* w = calloc(1, sizeof *w);
    w->scan = scan;
    w->size = size;
    *handle = w;
    __atomic_add_fetch(&openHandles, 1, __ATOMIC_SEQ_CST);
    return 0;
}

EXPORT int avworkClose(void* handle) {
    free(handle);
    __atomic_sub_fetch(&openHandles, 1, __ATOMIC_SEQ_CST);
    return 0;
}

EXPORT int avworkCleanup(void) {
    __atomic_add_fetch(&cleanups, 1, __ATOMIC_SEQ_CST);
    return 0;
}

EXPORT int avfilesScanReal(void* handle, const char* path, struct scan_result* result,
                           uint32_t reserved) {
    struct work* w = handle;
    if (!w || !path || !result || reserved != 0) return 7;
    struct stat st;
    if (stat(path, &st) != 0) return 2;
    if (!w->size(1, (uint32_t)(st.st_size > 0xFFFFFFFFll ? 0xFFFFFFFFu : st.st_size))) return 0;
    FILE* f = fopen(path, "rb");
    if (!f) return 2;
    static const size_t cap = 1 << 20;
    char* buf = malloc(cap);
    size_t n = fread(buf, 1, cap, f);
    fclose(f);
    uint8_t stop = 0;
    if (Holds(buf, n, "PASSWORD")) w->scan(NULL, 0, 0xA448, 0, result, &stop);
    if (Holds(buf, n, "FLAGGED")) w->scan(NULL, 0x55, 0, 1, result, &stop);
    if (!stop && Holds(buf, n, "EICAR-STANDARD-ANTIVIRUS-TEST-FILE"))
        w->scan(NULL, 0x4711, 0, 0, result, &stop);
    if (!stop && Holds(buf, n, "NAMELESS")) w->scan(NULL, 0x99, 0, 0, result, &stop);
    if (!stop && Holds(buf, n, "LONGNAME")) w->scan(NULL, 0x77, 0, 0, result, &stop);
    free(buf);
    return 0;
}

EXPORT int avscanGetVirusID(void* handle, const char* name, uint32_t* id) {
    (void)handle;
    *id = name && strstr(name, "Eicar") ? 0x4711 : 0;
    return 0;
}

EXPORT int avscanGetVirusDetails(void* handle, uint32_t id, char* details) {
    (void)handle;
    if (id == 0x4711) memcpy(details, " Eicar-Test-Signature ", 22);
    if (id == 0x77) memcpy(details, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", 36);
    return 0;
}

EXPORT int avscanGetVirusCount(void* handle, uint32_t* count) {
    (void)handle;
    *count = 123456;
    return 0;
}

EXPORT int avscanGetVpsInformation(struct vps_info* info) {
    info->version = 0x0C3401;
    info->count = 123456;
    memcpy(info->date, vpsDate, 10);
    return 0;
}

EXPORT int avscanRepair(void* handle, const char* path, uint32_t id, uint32_t mode,
                        uint32_t* output) {
    (void)handle;
    if (mode != 1 || id == 0 || !output) return 4;
    FILE* f = fopen(path, "rb");
    if (!f) return 2;
    char buf[4096];
    size_t n = fread(buf, 1, sizeof buf, f);
    fclose(f);
    if (Holds(buf, n, "UNREPAIRABLE")) return 0;
    f = fopen(path, "wb");
    if (!f) return 2;
    fputs("repaired\n", f);
    fclose(f);
    *output = 1;
    return 0;
}

EXPORT int fsSetAvastDataPath(const char* path) {
    snprintf(dataPath, sizeof dataPath, "%s", path ? path : "");
    if (!getcwd(cwdAtDataPath, sizeof cwdAtDataPath)) cwdAtDataPath[0] = '\0';
    return 0;
}

EXPORT int fsGetAvastDataPath(char* buffer, uint32_t size) {
    snprintf(buffer, size, "%s", dataPath);
    return 0;
}

EXPORT const char* FakeAvastDataPath(void) {
    return dataPath;
}

EXPORT const char* FakeAvastCwdAtDataPath(void) {
    return cwdAtDataPath;
}

EXPORT int FakeAvastOpenHandles(void) {
    return __atomic_load_n(&openHandles, __ATOMIC_SEQ_CST);
}

EXPORT int FakeAvastCleanups(void) {
    return __atomic_load_n(&cleanups, __ATOMIC_SEQ_CST);
}

EXPORT void FakeAvastSetVpsDate(const char* date) {
    memset(vpsDate, ' ', 10);
    memcpy(vpsDate, date, strlen(date) < 10 ? strlen(date) : 10);
}

EXPORT void FakeAvastFailInit(int fail) {
    __atomic_store_n(&failInit, fail, __ATOMIC_SEQ_CST);
}
