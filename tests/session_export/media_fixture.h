#pragma once

// An editing session over the real engine with the refresh reads answered by
// the engine itself, a picker the test answers, speech from corvane-cloud or
// from a loopback server that holds its answers until told.

#include "cloud/cloud_server.h"
#include "editing_fixture.h"
#include "speech_double.h"
#include "run_task.h"


#include <cstdlib>

namespace corvane::testing {

// A speech service that holds every answer until release().
class HeldSpeechServer : public engine::features::SpeechDouble {
public:
    HeldSpeechServer()
    {
        accepted = {"token"};
        holdAnswers = true;
    }
};

class MediaSessionTest : public EditingSessionTest {
protected:
    void SetUp() override
    {
        EditingSessionTest::SetUp();
        // The engine answers every refresh read itself here.
        unsetenv("VESKEDITOR_FAULTS");
        unsetenv("VESKEDITOR_STEM_BLOCKED");
        m_session.reset();
        EditorSessionEnvironment env;
        env.clock = &m_clock;
        env.timers = &m_timers;
        env.quitFlusher = &m_flusher;
        env.toasts = [this](const EditorToast &t) { m_toasts << t; };
        env.pickImportFile = [this]() -> QCoro::Task<std::optional<QString>> {
            ++m_picks;
            const std::optional<QString> answer = m_pickAnswer;
            co_return answer;
        };
        m_session = std::make_unique<TranscriptEditCubit>(QStringLiteral("rec-1"), std::move(env));
        m_session->listen(m_session.get(), [this](const TranscriptEditState &s) { m_snapshots << s; });
    }
    void TearDown() override
    {
        EditingSessionTest::TearDown();
        unsetenv("VESKEDITOR_STEM_BLOCKED");
        setenv("VESKEDITOR_FAULTS", emptyRefreshReadFaults().c_str(), 1);
    }

    // The state indices of the spoken words, in order.
    std::vector<qint64> wordIndices()
    {
        std::vector<qint64> out;
        for (const auto &w : words())
            if (!w.isSilence && !w.text.empty())
                out.push_back(w.stateIndex);
        return out;
    }

    // Speech from corvane-cloud's speech service with a signed-in user's token.
    void useCloudSpeech()
    {
        cloud::CloudSettings settings;
        settings.ports = cloud::CloudPorts{0, 0, 0, 0, 0, 0, 0};
        settings.clientId = QStringLiteral("desktop");
        m_cloud = std::make_unique<cloud::CloudServer>(settings);
        ASSERT_TRUE(m_cloud->start());
        const QByteArray token = m_cloud->mintAccessToken({"ana", "ana@example.com", "Ana"},
                                                          QDateTime::currentDateTimeUtc().addSecs(3600));
        const std::string tokenText = token.toStdString();
        runTask(m_handle->setTtsConfig(m_cloud->apiUrl().toString(QUrl::StripTrailingSlash).toStdString(), tokenText,
                                       [tokenText]() -> QCoro::Task<std::optional<std::string>> { co_return tokenText; }));
    }
    void useSpeech(const HeldSpeechServer &server)
    {
        runTask(m_handle->setTtsConfig(server.baseUrl(), std::string("token"),
                                       []() -> QCoro::Task<std::optional<std::string>> { co_return std::string("token"); }));
    }

    // Runs `task` while the fake clock moves `step` a turn as long as `advance` holds.
    template<typename T>
    T runTicking(QCoro::Task<T> task, std::function<bool()> advance, std::chrono::milliseconds step,
                 std::chrono::milliseconds timeout = std::chrono::seconds(120))
    {
        return runTask(std::move(task), timeout, [&] {
            processEventsOnce(std::chrono::milliseconds(5));
            if (advance())
                m_timers.advance(step);
        });
    }

    // Pumps the event loop until `done` holds (at most 60 s of wall time).
    static bool waitFor(const std::function<bool()> &done)
    {
        return processEventsUntil(done, std::chrono::seconds(60));
    }

    std::optional<QString> m_pickAnswer;
    int m_picks = 0;
    std::unique_ptr<cloud::CloudServer> m_cloud;
};

} // namespace corvane::testing
