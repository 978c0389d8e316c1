/*
 * Resets a podcast through a chain of awaited steps that ends with a request to the assistant.
 * RecordingReset::run gives copies of its shared members to resetCatching, which awaits
 * runResetSteps and folds the result or exception into an Outcome, so the task needs nothing from
 * the RecordingReset object itself. The session is held as a bare pointer, which is why
 * stillWanted is asked after each wait before going on. A step that throws ends the chain, except
 * for the working copies.
 */
#include "app/state/library/recording_reset.h"

#include "app/repositories/recording_repository.h"
#include "app/repositories/vesk_repository.h"
#include "app/services/app_logger.h"
#include "app/services/assistant/assistant_session_reset.h"
#include "app/services/sync/session_services.h"
#include "app/state/sync_session.h"

#include <stdexcept>

namespace corvane {

namespace {

QCoro::Task<bool> runResetSteps(SyncSessionHolder *session, std::shared_ptr<sync::SyncDatabase> db,
                                RecordingReset::Steps steps, std::shared_ptr<AssistantSessionReset> assistant,
                                QString id, std::function<bool()> stillWanted)
{
    VeskRepository vesks(*db);
    RecordingRepository recordings(*db);
    // Read before the first wait, so no stillWanted check is needed yet; when signed out, the
    // reset fails before anything is cleared.
    const std::optional<QString> userId = session->getUserId();
    if (!userId)
        throw std::runtime_error("User not authenticated");
    {
        auto pending = steps.clearPendingSavedFiles(id);
        co_await std::move(pending);
    }
    if (!stillWanted())
        co_return false;
    {
        auto pending = steps.invalidateEditorHandle(id);
        co_await std::move(pending);
    }
    if (!stillWanted())
        co_return false;
    // Read ahead of the deletion below, because its audio key names the source whose breath data
    // is reset; without a vesk or with an empty key that step is skipped.
    auto readingFirstVesk = vesks.getFirstForRecording(*userId, id);
    const std::optional<Vesk> first = co_await std::move(readingFirstVesk);
    if (!stillWanted())
        co_return false;
    if (first && first->audioKey && !first->audioKey->isEmpty()) {
        const auto queue = session->podcastQueue();
        const QString projectDir = queue ? queue->storageRootDirectory() : steps.attachmentsDirectory();
        QStringList sources;
        sources << *first->audioKey;
        {
            auto pending = steps.resetBreathData(projectDir, sources);
            co_await std::move(pending);
        }
        if (!stillWanted())
            co_return false;
    }
    if (const auto readiness = session->readinessService()) {
        // Only this step has its own catch: after a failure the later steps still run, subject to
        // the same stillWanted check.
        try {
            auto pending = readiness->resetForRecording(id);
            co_await std::move(pending);
        } catch (const std::exception &e) {
            AppLogger::warning(QStringLiteral("Failed to clear working copies on reset: ") + QString::fromUtf8(e.what()));
        }
        if (!stillWanted())
            co_return false;
    }
    {
        // A second pass over the same id, which also covers files that became pending during the
        // waits above.
        auto pending = steps.clearPendingSavedFiles(id);
        co_await std::move(pending);
    }
    if (!stillWanted())
        co_return false;
    {
        auto pending = vesks.deleteSessionVesks(*userId, id);
        co_await std::move(pending);
    }
    if (!stillWanted())
        co_return false;
    {
        auto pending = recordings.resetProjectFiles(id);
        co_await std::move(pending);
    }
    if (!stillWanted())
        co_return false;
    // The token function uses the bare session pointer, so stillWanted goes along with it; true is
    // returned without knowing how this request ends.
    assistant->clear([session] { return session->accessToken(); }, id, stillWanted); // not awaited
    co_return true;
}

QCoro::Task<RecordingReset::Outcome> resetCatching(SyncSessionHolder *session, std::shared_ptr<sync::SyncDatabase> db,
                                                   RecordingReset::Steps steps,
                                                   std::shared_ptr<AssistantSessionReset> assistant, QString id,
                                                   std::function<bool()> stillWanted)
{
    RecordingReset::Outcome outcome;
    try {
        auto resetting = runResetSteps(session, std::move(db), std::move(steps), std::move(assistant), std::move(id),
                                       stillWanted);
        outcome.stopped = !co_await std::move(resetting);
    } catch (const std::exception &e) {
        outcome.failure = QString::fromUtf8(e.what());
    }
    co_return outcome;
}

} // namespace

// The address is taken from m_steps because steps has already been moved from, so m_steps must
// stay declared before m_assistant.
RecordingReset::RecordingReset(SyncSessionHolder &session, std::shared_ptr<sync::SyncDatabase> db, Steps steps)
    : m_session(session)
    , m_db(std::move(db))
    , m_steps(std::move(steps))
    , m_assistant(std::make_shared<AssistantSessionReset>(m_steps.assistantUrl))
{
}

RecordingReset::~RecordingReset() = default;

QCoro::Task<RecordingReset::Outcome> RecordingReset::run(QString recordingId, std::function<bool()> stillWanted) const
{
    return resetCatching(&m_session, m_db, m_steps, m_assistant, std::move(recordingId), std::move(stillWanted));
}

} // namespace corvane
