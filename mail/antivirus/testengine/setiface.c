/* A stand-in for the avast setup-interface library, for the tests of its
 * binding. It exports the seven entry points and is steered by the
 * environment, because a test loads copies of it from several files:
 *   FAKE_SETIFACE_LOG        every call appends a line with its arguments
 *   FAKE_SETIFACE_PACKAGE    the path setifaceGimmePathToSetifaceVpu names
 *   FAKE_SETIFACE_UPDATE_RC  what setifaceUpdatePackages returns (0)
 * setifaceCheckUpdate always reports new definitions. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define EXPORT __attribute__((visibility("default")))

static void Note(const char* fn, const char* a, const char* b, const char* c, int mode) {
    const char* log = getenv("FAKE_SETIFACE_LOG");
    if (!log) return;
    FILE* f = fopen(log, "a");
    if (!f) return;
    fprintf(f, "%s|%s|%s|%s|%d\n", fn, a ? a : "(null)", b ? b : "(null)", c ? c : "(null)", mode);
    fclose(f);
}

EXPORT int setifaceInstallProgram(const char* product, const char* programFolder,
                                  const char* setupFolder, const char* options, int mode,
                                  uint32_t* status) {
    Note("install", product, programFolder, setupFolder, mode);
    Note("install-options", options, NULL, NULL, mode);
    *status = 0;
    return 0;
}

EXPORT int setifaceUpdatePackages(const char* product, const char* setupFolder, int mode,
                                  uint32_t* status) {
    Note("update", product, setupFolder, NULL, mode);
    *status = 0;
    const char* rc = getenv("FAKE_SETIFACE_UPDATE_RC");
    return rc ? atoi(rc) : 0;
}

EXPORT int setifaceUpdateFiles(const char* product, const char* options, int mode,
                               uint32_t* status) {
    Note("files", product, options, NULL, mode);
    *status = 0;
    return 0;
}

EXPORT int setifaceUninstallProgram(const char* product, const char* options, int mode,
                                    uint32_t* status) {
    Note("uninstall", product, options, NULL, mode);
    *status = 0;
    return 0;
}

EXPORT int setifaceGimmePathToSetifaceVpu(const char* product, char* buffer, int size) {
    const char* path = getenv("FAKE_SETIFACE_PACKAGE");
    if (!path || size < 1) return 1;
    (void)product;
    snprintf(buffer, (size_t)size, "%s", path);
    return 0;
}

EXPORT int setifaceGetPartVersions(const char* product, char* buffer, int size) {
    Note("versions", product, NULL, NULL, size);
    snprintf(buffer, (size_t)size, "vps=2612");
    return 0;
}

EXPORT int setifaceCheckUpdate(const char* product, int* newDefinitions) {
    Note("check", product, NULL, NULL, 0);
    *newDefinitions = 1;
    return 0;
}
