// The order of the system calls behind the journal's sidecar: the new
// content is synced before it is renamed into place, and the folder is synced
// after the rename and after a removal, so a crash leaves the old sidecar or
// the new one, never a lost or half-written one. The calls are observed by
// defining fsync, rename and unlink in this test program: the application
// library's calls reach these, which note them and pass them on.

#include "app/state/recording/durable_file.h"
#include "saved_files_fixture.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <mutex>
#include <string>

namespace {

std::mutex g_mutex;
std::string g_watched; // only calls on paths under this folder are noted
QStringList g_calls;

template<typename Fn>
Fn real(const char *name)
{
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

void note(const char *call, const std::string &path, const std::string &to = {})
{
    std::lock_guard lock(g_mutex);
    if (g_watched.empty() || path.rfind(g_watched, 0) != 0)
        return;
    QString line = QString::fromLatin1(call) + QLatin1Char(' ') + QString::fromStdString(path.substr(g_watched.size()));
    if (!to.empty())
        line += QStringLiteral(" -> ") + QString::fromStdString(to.substr(std::min(to.size(), g_watched.size())));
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
        g_watched = QFileInfo(attachments).canonicalFilePath().toStdString();
        g_calls.clear();
    }
    void TearDown() override
    {
        {
            std::lock_guard lock(g_mutex);
            g_watched.clear();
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
