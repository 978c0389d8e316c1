#pragma once

// An editing session over a real engine session of the generated recording,
// on a fake clock, with its snapshots and toasts recorded.

#include "app/services/quit/quit_save_flusher.h"
#include "app/state/recording/transcript_edit_cubit.h"
#include "engine_session_fixture.h"

#include <cmath>

namespace corvane::testing {

class EditingSessionTest : public EngineSessionTest {
protected:
    void SetUp() override
    {
        EngineSessionTest::SetUp();
        EditorSessionEnvironment env;
        env.clock = &m_clock;
        env.timers = &m_timers;
        env.quitFlusher = &m_flusher;
        env.toasts = [this](const EditorToast &t) { m_toasts << t; };
        m_session = std::make_unique<TranscriptEditCubit>(QStringLiteral("rec-1"), std::move(env));
        m_session->listen(m_session.get(), [this](const TranscriptEditState &s) { m_snapshots << s; });
    }
    void TearDown() override
    {
        if (m_session && !m_session->isClosed())
            runTask(m_session->closeAndWait());
        m_session.reset();
        EngineSessionTest::TearDown();
    }

    // Imports the recording, hands the session its handle and refreshes
    // onto the engine's active composition (the original).
    engine::VeskEditorHandlePtr open()
    {
        auto [handle, files] = runTask(VeskEditorService::importOrReloadRecording(importRequest("rec-1")));
        m_session->setEngineHandle(handle);
        const auto active = runTask(handle->getActiveCommitId());
        runTask(m_session->refreshEditorState(active ? std::optional<qint64>(qint64(*active)) : std::nullopt));
        m_handle = handle;
        return handle;
    }

    const TranscriptEditState &state() const { return m_session->state(); }

    // Every word of a read, copied out with its texts.
    engine::ApiWordList words()
    {
        engine::ApiWordList all;
        for (const auto &g : runTask(m_handle->getSpeakerGroups()))
            for (const auto &w : g.words)
                all.push_back(w);
        return all;
    }
    double startOf(qint64 index) { return runTask(m_handle->getUnitCumulativeStartTime(uint64_t(index))); }
    int count(const QString &call) const { return int(m_calls->count(call)); }
    QStringList toastTexts() const
    {
        QStringList texts;
        for (const auto &t : m_toasts)
            texts << t.text;
        return texts;
    }

    QuitSaveFlusher m_flusher{m_timers};
    std::unique_ptr<TranscriptEditCubit> m_session;
    engine::VeskEditorHandlePtr m_handle;
    QList<TranscriptEditState> m_snapshots;
    QList<EditorToast> m_toasts;
};

} // namespace corvane::testing
