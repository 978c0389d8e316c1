/*
 * Connects the editor's breath features to the engine handle. A scan first makes sure that the
 * detection model lies in the application's support folder, with the file work on a worker thread,
 * then passes its path to the engine; the other calls read or change breaths directly. Results are
 * converted to BreathOccurrence, failures travel as exceptions, and errorMessage turns them into
 * text.
 */
#include "app/state/recording/editor_breath_service.h"

#include "app/bridge/veskeditor_bridge/engine_errors.h"
#include "app/bridge/veskeditor_bridge/vesk_editor_handle.h"
#include "app/services/engine/platform_assets.h"
#include "app/services/storage/app_paths.h"
#include "app/state/recording/breath_selection.h"
#include "corvane/app_logger.h"

#include <QCoroFuture>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <stdexcept>

namespace corvane {

namespace {

const char *levelName(BreathReductionLevel level)
{
    // The order must follow the values of BreathReductionLevel, which index this table unchecked;
    // a new level needs its entry here. setReduction sends these names to the engine.
    static const char *const names[] = {"off", "light", "medium", "strong", "mixed"};
    return names[int(level)];
}

// Runs on a worker thread: empty text on failure is never answered, the
// failure text is.
struct Installed {
    // Exactly one of the two is filled, and installModel decides by failure.
    QString path;
    QString failure;
};

// Failures come back as text, and installModel raises them as exceptions after the wait. The first
// candidate that is a file wins, so the order of the list matters.
Installed installModelFiles(const QStringList &candidates, const QString &supportRoot)
{
    QString asset;
    for (const QString &c : candidates)
        if (QFileInfo(c).isFile()) {
            asset = c;
            break;
        }
    if (asset.isEmpty())
        return {{}, QStringLiteral("The breath detection model is not installed with the application")};
    QFile in(asset);
    if (!in.open(QIODevice::ReadOnly))
        return {{}, QStringLiteral("Could not read the breath detection model: ") + in.errorString()};
    const QByteArray bytes = in.readAll();
    // The content hash becomes part of the file name, so a changed model gets a new file and never
    // collides with the one installed before.
    const QString hex = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    const QString folder = supportRoot + QStringLiteral("/models/breath");
    if (!QDir().mkpath(folder))
        return {{}, QStringLiteral("Could not create ") + folder};
    const QString target = folder + QStringLiteral("/vivadaz-en-") + hex + QStringLiteral(".onnx");
    const QFileInfo existing(target);
    // The name already stands for the content, so a matching size is enough to reuse the file. A
    // copy cut short has another size and is written again.
    if (existing.isFile() && existing.size() == bytes.size())
        return {target, {}};
    // The bytes go to a neighbouring name first, so the target name appears only after a complete
    // write.
    const QString pending = target + QStringLiteral(".pending");
    QFile out(pending);
    // A short write counts as a failure too, for example on a full disk.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(bytes) != bytes.size() || !out.flush()) {
        // The reason is taken before close, which may reset the error text.
        const QString why = out.errorString();
        out.close();
        QFile::remove(pending);
        return {{}, QStringLiteral("Could not write the breath detection model: ") + why};
    }
    out.close();
    // QFile::rename refuses to overwrite, so an old target of the wrong size has to go first.
    QFile::remove(target);
    if (!QFile::rename(pending, target)) {
        QFile::remove(pending);
        return {{}, QStringLiteral("Could not install the breath detection model at ") + target};
    }
    return {target, {}};
}

} // namespace

QCoro::Task<QString> EditorBreathService::installModel()
{
    // The remembered path counts only while its file exists; if it was deleted, the model is
    // installed again.
    if (m_modelPath && QFileInfo(*m_modelPath).isFile())
        co_return *m_modelPath;
    const QStringList candidates = platformAssets().modelCandidates(QString::fromLatin1(modelAsset));
    const QString root = AppPaths::root();
    // The lambda owns copies of both values, so the worker thread does not touch this object.
    auto work = QtConcurrent::run([candidates, root] { return installModelFiles(candidates, root); });
    const Installed installed = co_await work;
    if (!installed.failure.isEmpty()) {
        // Forgetting the path makes the next call start over.
        m_modelPath.reset();
        throw std::runtime_error(installed.failure.toStdString());
    }
    m_modelPath = installed.path;
    co_return installed.path;
}

// The handle is taken by value so that the coroutine holds its own copy while it is suspended; a
// reference could outlive the caller's variable.
QCoro::Task<QList<BreathOccurrence>> EditorBreathService::getBreaths(engine::VeskEditorHandlePtr handle) const
{
    auto reading = handle->getBreaths();
    const std::vector<engine::ApiBreathOccurrence> list = co_await std::move(reading);
    QList<BreathOccurrence> out;
    for (const auto &b : list)
        out << breathFromEngine(b);
    co_return out;
}

QCoro::Task<BreathReductionLevel> EditorBreathService::getReduction(engine::VeskEditorHandlePtr handle) const
{
    auto reading = handle->getBreathReduction();
    const std::string name = co_await std::move(reading);
    // A name that matches no level is read as off.
    co_return breathReductionLevelFromName(QString::fromStdString(name)).value_or(BreathReductionLevel::off);
}

QCoro::Task<QList<BreathOccurrence>> EditorBreathService::scan(engine::VeskEditorHandlePtr handle,
                                                               std::function<bool()> shouldStart,
                                                               std::function<void(quint64)> onGeneration)
{
    // Read before the installation wait, so the scan runs under the generation that was current
    // when it was requested, not one that began meanwhile.
    const quint64 generation = handle->getBreathScanGeneration();
    auto installing = installModel();
    const QString modelPath = co_await std::move(installing);
    // Asked after the wait because the recording may close while the model installs. Throwing here
    // means that onGeneration is not called and no scan starts.
    if (!shouldStart())
        throw std::runtime_error("The recording has closed.");
    // The caller learns the generation before the scan begins, so it already knows it while the
    // scan runs.
    onGeneration(generation);
    auto scanning = handle->scanBreaths(modelPath.toStdString(), generation);
    const std::vector<engine::ApiBreathOccurrence> list = co_await std::move(scanning);
    QList<BreathOccurrence> out;
    out.reserve(qsizetype(list.size()));
    for (const auto &b : list)
        out << breathFromEngine(b);
    co_return out;
}

double EditorBreathService::scanProgress(const engine::VeskEditorHandlePtr &handle) const
{
    return handle->getBreathScanProgress();
}

QCoro::Task<engine::CommitEditResult> EditorBreathService::setReduction(engine::VeskEditorHandlePtr handle,
                                                                        BreathReductionLevel level,
                                                                        qint64 commitId) const
{
    // The engine takes unsigned ids, so commitId must not be negative: -1 would arrive as
    // 18446744073709551615.
    auto setting = handle->setBreathReduction(levelName(level), uint64_t(commitId));
    co_return co_await std::move(setting);
}

QCoro::Task<engine::CommitEditResult> EditorBreathService::treat(engine::VeskEditorHandlePtr handle,
                                                                 BreathOccurrence breath, QString action,
                                                                 qint64 commitId) const
{
    // An empty id is sent as none, leaving stateIndex and unitId to identify the breath.
    const std::optional<std::string> id =
        breath.breath.breathId.empty() ? std::nullopt : std::optional<std::string>(breath.breath.breathId);
    auto treating = handle->treatBreath(breath.breath.stateIndex, breath.breath.unitId, action.toStdString(), id,
                                        uint64_t(commitId));
    co_return co_await std::move(treating);
}

QString EditorBreathService::errorMessage(std::exception_ptr error)
{
    // Rethrowing is the way to get the type back from an exception_ptr, which must not be null.
    // Engine errors show their own message; everything else is worded by LogText.
    try {
        std::rethrow_exception(error);
    } catch (const engine::EngineError &e) {
        return QString::fromStdString(e.message());
    } catch (...) {
        return LogText(std::current_exception()).text();
    }
}

} // namespace corvane
