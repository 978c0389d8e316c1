/*
 * Puts this program's own versions of the C library's file-opening functions in front of the real
 * ones. Each asks refuse() about the path, then either fails with EACCES or calls the next
 * definition of the same name. The watched paths and the noted attempts are globals of the
 * process, filled and emptied by RefusedOpens, so only one of those should live at a time: a
 * second replaces the first one's paths, and the end of either stops the watching.
 */
#include "refused_opens.h"

#include <dlfcn.h>
#include <fcntl.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

// Checked before the lock is taken, so that opens cost little while nothing is watched. It is also
// false before any constructor has run, so early opens never touch the globals below.
std::atomic<bool> g_active{false};
std::mutex g_mutex;
std::vector<std::string> g_paths;
QStringList g_attempts;

// RTLD_NEXT skips this program's own definition; calling the function by its plain name would come
// straight back here.
template<typename Fn>
Fn real(const char *name)
{
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

// Whether `path` is refused; a refused one is noted.
bool refuse(const char *path)
{
    if (!g_active.load() || !path)
        return false;
    const std::string p(path);
    std::lock_guard lock(g_mutex);
    for (const std::string &watched : g_paths) {
        // With "/data/" watched, "/data/x" is refused, but "/data" and "/database" are not. Paths
        // are compared as text, the way the caller spelled them.
        const bool folder = !watched.empty() && watched.back() == '/';
        if (folder ? p.rfind(watched, 0) == 0 : p == watched) {
            const QString attempt = QString::fromStdString(p);
            if (!g_attempts.contains(attempt))
                g_attempts << attempt;
            return true;
        }
    }
    return false;
}

int refused()
{
    errno = EACCES;
    return -1;
}

// The caller passes a mode only when a file may be created, and reading an argument that was not
// passed is undefined. O_TMPFILE shares a bit with O_DIRECTORY, so the whole mask is compared;
// otherwise opening a plain folder would match.
mode_t modeOf(int flags, va_list args)
{
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? mode_t(va_arg(args, int)) : mode_t(0);
}

} // namespace

namespace corvane::testing {

RefusedOpens::RefusedOpens(QStringList paths)
{
    std::lock_guard lock(g_mutex);
    g_paths.clear();
    for (const QString &p : paths)
        g_paths.push_back(p.toStdString());
    g_attempts.clear();
    // Switched on last, once the lists are ready.
    g_active = true;
}

RefusedOpens::~RefusedOpens()
{
    g_active = false;
    std::lock_guard lock(g_mutex);
    g_paths.clear();
    g_attempts.clear();
}

QStringList RefusedOpens::takeAttempts()
{
    std::lock_guard lock(g_mutex);
    return std::exchange(g_attempts, {});
}

} // namespace corvane::testing

extern "C" {

int open(const char *path, int flags, ...)
{
    static const auto next = real<int (*)(const char *, int, ...)>("open");
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    return refuse(path) ? refused() : next(path, flags, mode);
}

int open64(const char *path, int flags, ...)
{
    static const auto next = real<int (*)(const char *, int, ...)>("open64");
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    return refuse(path) ? refused() : next(path, flags, mode);
}

int openat(int dir, const char *path, int flags, ...)
{
    static const auto next = real<int (*)(int, const char *, int, ...)>("openat");
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    return refuse(path) ? refused() : next(dir, path, flags, mode);
}

int openat64(int dir, const char *path, int flags, ...)
{
    static const auto next = real<int (*)(int, const char *, int, ...)>("openat64");
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    return refuse(path) ? refused() : next(dir, path, flags, mode);
}

// The C library's checked form of open(), which takes no mode.
int __open_2(const char *path, int flags)
{
    static const auto next = real<int (*)(const char *, int)>("__open_2");
    return refuse(path) ? refused() : next(path, flags);
}

int __open64_2(const char *path, int flags)
{
    static const auto next = real<int (*)(const char *, int)>("__open64_2");
    return refuse(path) ? refused() : next(path, flags);
}

// Needs its own version because the C library's fopen() does not open its file through this
// program's open(). Failure is a null pointer here, not -1.
FILE *fopen(const char *path, const char *mode)
{
    static const auto next = real<FILE *(*)(const char *, const char *)>("fopen");
    if (refuse(path)) {
        errno = EACCES;
        return nullptr;
    }
    return next(path, mode);
}

FILE *fopen64(const char *path, const char *mode)
{
    static const auto next = real<FILE *(*)(const char *, const char *)>("fopen64");
    if (refuse(path)) {
        errno = EACCES;
        return nullptr;
    }
    return next(path, mode);
}

} // extern "C"
