/* Preloaded into morvane-nccopy by a test: malloc and calloc refuse requests
 * of 64 KiB or more off the main thread (zlib's state on a pool thread),
 * as a machine out of memory would. */
#define _GNU_SOURCE  // NOLINT(bugprone-reserved-identifier): glibc's switch
#include <errno.h>
#include <stddef.h>
#include <sys/syscall.h>
#include <unistd.h>

void* __libc_malloc(size_t n);  // NOLINT(bugprone-reserved-identifier): glibc's own
void* __libc_calloc(size_t n, size_t size);  // NOLINT(bugprone-reserved-identifier)

static int Refused(size_t bytes) {
    return bytes >= 65536 && syscall(SYS_gettid) != getpid();
}

void* malloc(size_t n) {
    if (Refused(n)) {
        errno = ENOMEM;
        return NULL;
    }
    return __libc_malloc(n);
}

void* calloc(size_t n, size_t size) {
    if (size != 0 && Refused(n * size)) {
        errno = ENOMEM;
        return NULL;
    }
    return __libc_calloc(n, size);
}
