#pragma once

// An editing session over the real engine with the refresh reads answered by
// the engine itself, a picker the test answers, speech from corvane-cloud or
// from a loopback server that holds its answers until told.

#include "cloud/cloud_server.h"
#include "editing_fixture.h"
#include "speech_double.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>

#include <cstdlib>

namespace corvane::testing {

// A speech service that takes every request and answers none until
// release(); from then on it answers at once with a tone of 0.3 s per word.
class HeldSpeechServer {
public:
    HeldSpeechServer()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *s = m_server.nextPendingConnection())
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] { onData(s); });
        });
    }
    std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(m_server.serverPort()); }
    int requests() const { return m_requests; }
    void release()
    {
        m_answering = true;
        for (const auto &held : m_held)
            if (held.socket)
                answer(held.socket, held.words);
        m_held.clear();
    }

private:
    struct Held {
        QPointer<QTcpSocket> socket;
        int words = 1;
    };
    void onData(QTcpSocket *s)
    {
        QByteArray &buf = m_buffers[s];
        buf += s->readAll();
        const int end = buf.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        int length = 0;
        for (const QByteArray &line : buf.left(end).split('\n'))
            if (line.trimmed().toLower().startsWith("content-length:"))
                length = line.trimmed().mid(15).trimmed().toInt();
        if (buf.size() < end + 4 + length)
            return;
        const auto doc = QJsonDocument::fromJson(buf.mid(end + 4, length));
        m_buffers.remove(s);
        ++m_requests;
        const int words = std::max<int>(1, int(doc.object().value("text").toString().split(' ', Qt::SkipEmptyParts).size()));
        if (m_answering)
            answer(s, words);
        else
            m_held.push_back({s, words});
    }
    static void answer(QTcpSocket *s, int words)
    {
        const QByteArray wav = engine::features::toneWav(0.3 * words, 22050);
        s->write("HTTP/1.1 200 OK\r\nContent-Type: audio/wav\r\nContent-Length: " + QByteArray::number(wav.size())
                 + "\r\nConnection: close\r\n\r\n" + wav);
        s->disconnectFromHost();
    }

    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    std::vector<Held> m_held;
    int m_requests = 0;
    bool m_answering = false;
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
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (advance())
                m_timers.advance(step);
        });
    }

    // Pumps the event loop until `done` holds (at most 60 s of wall time).
    static bool waitFor(const std::function<bool()> &done)
    {
        QElapsedTimer t;
        t.start();
        while (!done() && t.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return done();
    }

    std::optional<QString> m_pickAnswer;
    int m_picks = 0;
    std::unique_ptr<cloud::CloudServer> m_cloud;
};

} // namespace corvane::testing
