// The order of the system calls behind the journal's sidecar: the new
// content is synced before it is renamed into place, and the folder is synced
// after the rename and after a removal, so a crash leaves the old sidecar or
// the new one, never a lost or half-written one. The calls are observed by
// defining fsync, rename and unlink in this test program: the application
// library's calls reach these, which note them and pass them on.
//
// Only the test's own calls on its own sidecar are noted: calls of other
// threads (the engine's, the database's, a worker's) and calls on other files
// are left out, and a path is compared in its resolved form, whichever form
// the caller wrote it in.

#include "app/state/recording/durable_file.h"
#include "saved_files_fixture.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace {

std::mutex g_mutex;
std::string g_folder;      // the sidecar's folder, resolved
std::string g_name;        // the sidecar's name: it and its temporary file are watched
std::thread::id g_thread;  // the only thread whose calls are noted
QStringList g_calls;

template<typename Fn>
Fn real(const char *name)
{
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

// `path` with its folder resolved (the file itself may be gone or not there yet).
std::string resolved(const std::string &path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return path;
    char folder[PATH_MAX];
    if (!::realpath(path.substr(0, slash).c_str(), folder))
        return path;
    return std::string(folder) + path.substr(slash);
}

// The watched part of `path` ("/" for the folder itself, "/<name>" for the
// sidecar and its temporary file), or nothing.
std::optional<std::string> watched(const std::string &path)
{
    if (g_folder.empty() || path.rfind(g_folder, 0) != 0)
        return std::nullopt;
    const std::string rest = path.substr(g_folder.size());
    if (rest == "/" || rest == "/" + g_name || rest == "/" + g_name + ".tmp" || rest == "/" + g_name + ".tmp/")
        return rest;
    return std::nullopt;
}

void note(const char *call, const std::string &path, const std::string &to = {})
{
    const std::string from = resolved(path);
    const std::string into = to.empty() ? std::string() : resolved(to);
    std::lock_guard lock(g_mutex);
    if (std::this_thread::get_id() != g_thread)
        return;
    const auto shownFrom = watched(from);
    if (!shownFrom)
        return;
    QString line = QString::fromLatin1(call) + QLatin1Char(' ') + QString::fromStdString(*shownFrom);
    if (!into.empty())
        line += QStringLiteral(" -> ") + QString::fromStdString(watched(into).value_or(into));
    g_calls << line;
}

std::string pathOfDescriptor(int fd)
{
    char buffer[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, size_t(n)) : std::string();
}

} // namespace

extern "C" int fsync(int fd)
{
    static const auto next = real<int (*)(int)>("fsync");
    note("fsync", pathOfDescriptor(fd) + "/");
    return next(fd);
}

extern "C" int rename(const char *from, const char *to)
{
    static const auto next = real<int (*)(const char *, const char *)>("rename");
    note("rename", from, to);
    return next(from, to);
}

extern "C" int unlink(const char *path)
{
    static const auto next = real<int (*)(const char *)>("unlink");
    note("unlink", path);
    return next(path);
}

namespace corvane::testing {
namespace {

using T = engine::SavedFileType;

class DurableWritesTest : public SavedFilesFixture {
protected:
    void SetUp() override
    {
        SavedFilesFixture::SetUp();
        std::lock_guard lock(g_mutex);
        g_folder = QFileInfo(attachments).canonicalFilePath().toStdString();
        g_name = name().mid(1).toStdString();
        g_calls.clear();
        g_thread = std::this_thread::get_id();
    }
    void TearDown() override
    {
        {
            std::lock_guard lock(g_mutex);
            g_folder.clear();
            g_thread = {};
        }
        SavedFilesFixture::TearDown();
    }
    QStringList calls()
    {
        std::lock_guard lock(g_mutex);
        return std::exchange(g_calls, {});
    }
    static std::string text(const QStringList &calls) { return calls.join(QStringLiteral(", ")).toStdString(); }
    QString name() const { return "/pending_saved_files_" + recordingId + ".json"; }
};

TEST_F(DurableWritesTest, TheSidecarIsSyncedBeforeItsRenameAndItsFolderAfterEveryChange)
{
    // A batch the queue refuses stays journaled: the sidecar is written.
    queue->failWhen = [](const QString &) { return true; };
    const auto project = written(T::veskProject);
    EXPECT_THROW(runTask(writer.processSavedFiles({project}, EditorSavedFilesWriter::captureGeneration(recordingId),
                                                  {}, recordingId, targets())),
                 SavedFileProcessingException);
    ASSERT_TRUE(QFile::exists(sidecar()));
    const QStringList writing{"fsync " + name() + ".tmp/", "rename " + name() + ".tmp -> " + name(), "fsync /"};
    EXPECT_EQ(text(calls().mid(0, 3)), text(writing)) << "the first write";

    // The retry records it: the sidecar goes, and its folder is synced after.
    queue->failWhen = {};
    runTask(writer.processSavedFiles({}, EditorSavedFilesWriter::captureGeneration(recordingId), {}, recordingId,
                                     targets()));
    EXPECT_FALSE(QFile::exists(sidecar()));
    const QStringList seen = calls();
    const QStringList removing{"unlink " + name(), "fsync /"};
    ASSERT_GE(seen.size(), 2);
    EXPECT_EQ(text(seen.mid(seen.size() - 2)), text(removing)) << text(seen);
}

} // namespace
} // namespace corvane::testing
