/* A preloaded library that makes the Nth call among the C library's file functions fail, for the
 * anomaly sweep: what SDL and the C library do beneath the tool's own fault hook. The standard
 * streams (descriptors 0 to 2) are left alone, so the tool's messages always arrive.
 *   KAVRO_SHIM_FAIL_AT  the call to fail (1-based), or several, comma-separated ("12,14");
 *                       unset or 0: count only
 *   KAVRO_SHIM_ERRNO    its errno (default EIO)
 *   KAVRO_SHIM_REPORT   a file that receives "CALLS FIRED\n" at exit
 *   KAVRO_SHIM_VERBOSE  set: the failing call is named on standard error; "all": every call is
 *                       ("fault_shim: call N (NAME)"), so that one run tells what each N is
 *   KAVRO_SHIM_SIGNAL_ON  SIGTERM is raised before the first open of a path that contains this
 *   KAVRO_SHIM_NO_THREADS  set: every pthread_create fails with EAGAIN, as when no thread can be
 *                          had; each refusal counts as a failure fired (not as a call)
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <signal.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#define MOST_FAILURES 8
static long calls, fail_at[MOST_FAILURES], fired;
static const char* signal_on;
static int fail_errno = EIO;
static int verbose, trace, no_threads;
static const char* report_path;

__attribute__((constructor)) static void shim_start(void) {
  const char* at = getenv("KAVRO_SHIM_FAIL_AT");
  const char* error = getenv("KAVRO_SHIM_ERRNO");
  for (int i = 0; at && *at && i < MOST_FAILURES; ++i) {
    char* end;
    fail_at[i] = strtol(at, &end, 10);
    at = *end == ',' ? end + 1 : NULL;
  }
  signal_on = getenv("KAVRO_SHIM_SIGNAL_ON");
  no_threads = getenv("KAVRO_SHIM_NO_THREADS") != NULL;
  if (error) fail_errno = atoi(error);
  report_path = getenv("KAVRO_SHIM_REPORT");
  verbose = getenv("KAVRO_SHIM_VERBOSE") != NULL;
  trace = verbose && strcmp(getenv("KAVRO_SHIM_VERBOSE"), "all") == 0;
}

__attribute__((destructor)) static void shim_end(void) {
  if (!report_path) return;
  char text[64];
  const int n = snprintf(text, sizeof text, "%ld %ld\n", calls, fired);
  const int fd = (int)syscall(SYS_openat, AT_FDCWD, report_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  if (syscall(SYS_write, fd, text, (size_t)n) < 0) { /* nothing to do */ }
  syscall(SYS_close, fd);
}

static int fails_now_in(const char* name) {
  int chosen = 0;
  ++calls;
  for (int i = 0; i < MOST_FAILURES; ++i) chosen |= fail_at[i] != 0 && calls == fail_at[i];
  if (trace && !chosen) {
    char text[96];
    const int n = snprintf(text, sizeof text, "fault_shim: call %ld (%s)\n", calls, name);
    if (syscall(SYS_write, 2, text, (size_t)n) < 0) { /* nothing to do */ }
  }
  if (!chosen) return 0;
  ++fired;
  if (verbose) {
    char text[96];
    const int n = snprintf(text, sizeof text, "fault_shim: call %ld (%s) fails\n", calls, name);
    if (syscall(SYS_write, 2, text, (size_t)n) < 0) { /* nothing to do */ }
  }
  return 1;
}
#define fails_now() fails_now_in(__func__)

static int standard(FILE* f) { return f == stdin || f == stdout || f == stderr; }

#define REAL(name)                     \
  static __typeof__(name)* real_##name; \
  if (!real_##name) real_##name = (__typeof__(name)*)dlsym(RTLD_NEXT, #name)
#define FAIL_WITH(value) do { errno = fail_errno; return value; } while (0)

FILE* fopen(const char* path, const char* mode) {
  REAL(fopen);
  if (fails_now()) FAIL_WITH(NULL);
  return real_fopen(path, mode);
}
FILE* fopen64(const char* path, const char* mode) {
  REAL(fopen64);
  if (fails_now()) FAIL_WITH(NULL);
  return real_fopen64(path, mode);
}
size_t fread(void* p, size_t size, size_t n, FILE* f) {
  REAL(fread);
  if (!standard(f) && fails_now()) {
    f->_flags |= 0x20; /* the stream's error indicator, as a failed read sets it */
    FAIL_WITH(0);
  }
  return real_fread(p, size, n, f);
}
size_t fwrite(const void* p, size_t size, size_t n, FILE* f) {
  REAL(fwrite);
  if (!standard(f) && fails_now()) {
    f->_flags |= 0x20;
    FAIL_WITH(0);
  }
  return real_fwrite(p, size, n, f);
}
int fflush(FILE* f) {
  REAL(fflush);
  if (f && !standard(f) && fails_now()) {
    f->_flags |= 0x20;
    FAIL_WITH(EOF);
  }
  return real_fflush(f);
}
int fclose(FILE* f) {
  REAL(fclose);
  if (!standard(f) && fails_now()) {
    real_fclose(f);
    FAIL_WITH(EOF);
  }
  return real_fclose(f);
}
int rename(const char* from, const char* to) {
  REAL(rename);
  if (fails_now()) FAIL_WITH(-1);
  return real_rename(from, to);
}
int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
  REAL(renameat2);
  if (fails_now()) FAIL_WITH(-1);
  return real_renameat2(from_dir, from, to_dir, to, flags);
}
int unlink(const char* path) {
  REAL(unlink);
  if (fails_now()) FAIL_WITH(-1);
  return real_unlink(path);
}
int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  REAL(renameat);
  if (fails_now()) FAIL_WITH(-1);
  return real_renameat(from_dir, from, to_dir, to);
}
int unlinkat(int dir, const char* path, int flags) {
  REAL(unlinkat);
  if (fails_now()) FAIL_WITH(-1);
  return real_unlinkat(dir, path, flags);
}
int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  REAL(linkat);
  if (fails_now()) FAIL_WITH(-1);
  return real_linkat(from_dir, from, to_dir, to, flags);
}
static void signal_on_open(const char* path) {
  if (signal_on && strstr(path, signal_on)) {
    signal_on = NULL;
    raise(SIGTERM);
  }
}
static int open_with(int (*real)(const char*, int, ...), const char* path, int flags, va_list args) {
  const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(args, mode_t) : 0;
  signal_on_open(path);
  if (fails_now()) FAIL_WITH(-1);
  return real(path, flags, mode);
}
static int openat_with(int (*real)(int, const char*, int, ...), int dir, const char* path, int flags,
                       va_list args) {
  const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(args, mode_t) : 0;
  signal_on_open(path);
  if (fails_now()) FAIL_WITH(-1);
  return real(dir, path, flags, mode);
}
int openat(int dir, const char* path, int flags, ...) {
  REAL(openat);
  va_list args;
  va_start(args, flags);
  const int fd = openat_with(real_openat, dir, path, flags, args);
  va_end(args);
  return fd;
}
int openat64(int dir, const char* path, int flags, ...) {
  REAL(openat64);
  va_list args;
  va_start(args, flags);
  const int fd = openat_with(real_openat64, dir, path, flags, args);
  va_end(args);
  return fd;
}
int open(const char* path, int flags, ...) {
  REAL(open);
  va_list args;
  va_start(args, flags);
  const int fd = open_with(real_open, path, flags, args);
  va_end(args);
  return fd;
}
int open64(const char* path, int flags, ...) {
  REAL(open64);
  va_list args;
  va_start(args, flags);
  const int fd = open_with(real_open64, path, flags, args);
  va_end(args);
  return fd;
}
ssize_t read(int fd, void* p, size_t n) {
  REAL(read);
  if (fd > 2 && fails_now()) FAIL_WITH(-1);
  return real_read(fd, p, n);
}
ssize_t __read_chk(int fd, void* p, size_t n, size_t room) {
  (void)room;
  return read(fd, p, n);
}
ssize_t write(int fd, const void* p, size_t n) {
  REAL(write);
  if (fd > 2 && fails_now()) FAIL_WITH(-1);
  return real_write(fd, p, n);
}
ssize_t pread(int fd, void* p, size_t n, off_t at) {
  REAL(pread);
  if (fd > 2 && fails_now()) FAIL_WITH(-1);
  return real_pread(fd, p, n, at);
}
ssize_t pread64(int fd, void* p, size_t n, off_t at) { return pread(fd, p, n, at); }
ssize_t pwrite(int fd, const void* p, size_t n, off_t at) {
  REAL(pwrite);
  if (fd > 2 && fails_now()) FAIL_WITH(-1);
  return real_pwrite(fd, p, n, at);
}
ssize_t pwrite64(int fd, const void* p, size_t n, off_t at) { return pwrite(fd, p, n, at); }
/* The compact step's copy of its entries in the kernel: a failure sends it to its buffer. */
ssize_t copy_file_range(int in, off_t* in_at, int out, off_t* out_at, size_t n, unsigned flags) {
  REAL(copy_file_range);
  if (fails_now()) FAIL_WITH(-1);
  return real_copy_file_range(in, in_at, out, out_at, n, flags);
}
int close(int fd) {
  REAL(close);
  if (fd > 2 && fails_now()) {
    real_close(fd);
    FAIL_WITH(-1);
  }
  return real_close(fd);
}
/* Seeks and tells: those the tool and the libraries ask for. The C library's own seeks beneath
 * fseek and ftell are internal calls, not counted; a cookie stream's seek function is the tool's
 * code and counts its lseek. */
int fseek(FILE* f, long offset, int whence) {
  REAL(fseek);
  if (!standard(f) && fails_now()) FAIL_WITH(-1);
  return real_fseek(f, offset, whence);
}
long ftell(FILE* f) {
  REAL(ftell);
  if (!standard(f) && fails_now()) FAIL_WITH(-1);
  return real_ftell(f);
}
int fseeko(FILE* f, off_t offset, int whence) {
  REAL(fseeko);
  if (!standard(f) && fails_now()) FAIL_WITH(-1);
  return real_fseeko(f, offset, whence);
}
off_t ftello(FILE* f) {
  REAL(ftello);
  if (!standard(f) && fails_now()) FAIL_WITH(-1);
  return real_ftello(f);
}
int fseeko64(FILE* f, off64_t offset, int whence) {
  REAL(fseeko64);
  if (!standard(f) && fails_now()) FAIL_WITH(-1);
  return real_fseeko64(f, offset, whence);
}
off64_t ftello64(FILE* f) {
  REAL(ftello64);
  if (!standard(f) && fails_now()) FAIL_WITH(-1);
  return real_ftello64(f);
}
off_t lseek(int fd, off_t offset, int whence) {
  REAL(lseek);
  if (fd > 2 && fails_now()) FAIL_WITH(-1);
  return real_lseek(fd, offset, whence);
}
off64_t lseek64(int fd, off64_t offset, int whence) {
  REAL(lseek64);
  if (fd > 2 && fails_now()) FAIL_WITH(-1);
  return real_lseek64(fd, offset, whence);
}
size_t __fread_chk(void* p, size_t room, size_t size, size_t n, FILE* f) {
  (void)room;
  return fread(p, size, n, f);
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
  REAL(pthread_create);
  if (no_threads) {
    ++fired;
    return EAGAIN;
  }
  return real_pthread_create(thread, attr, start, arg);
}
