#pragma once

// The conductor's side of a road: corvane-cloud as its own process and each
// stage as a new run of the test program.

#include "road_driver.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <chrono>
#include <functional>

namespace corvane::road {

// corvane-cloud as its own process on free loopback ports, as the run command
// starts it.
class CloudProcess {
public:
    bool start(const QString &dataDir, const QStringList &extraArgs = {})
    {
        QStringList args{QStringLiteral("--data"), dataDir};
        args << extraArgs;
        for (const char *service : {"identity", "api", "sync", "upload", "assistant", "crash"})
            args << QStringLiteral("--%1-port").arg(QLatin1String(service)) << QStringLiteral("0");
        m_process.setProgram(QDir().absoluteFilePath(QStringLiteral(CORVANE_CLOUD_PROGRAM)));
        m_process.setArguments(args);
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.start();
        if (!m_process.waitForStarted(10000))
            return false;
        static const QRegularExpression ready(QStringLiteral(
            "corvane-cloud listening on 127\\.0\\.0\\.1: identity (\\d+), api (\\d+), sync (\\d+), upload (\\d+), "
            "assistant (\\d+), crash (\\d+)"));
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 60000) {
            m_process.waitForReadyRead(200);
            m_log += QString::fromUtf8(m_process.readAllStandardError());
            const auto match = ready.match(m_log);
            if (match.hasMatch()) {
                const char *names[] = {"IDENTITY", "API", "SYNC", "UPLOAD", "ASSISTANT", "CRASH"};
                for (int i = 0; i < 6; ++i)
                    m_ports.insert(QStringLiteral("CORVANE_CLOUD_%1_PORT").arg(QLatin1String(names[i])),
                                   match.captured(i + 1));
                return true;
            }
            if (m_process.state() == QProcess::NotRunning)
                return false;
        }
        return false;
    }
    ~CloudProcess()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(10000))
                m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    const QMap<QString, QString> &ports() const { return m_ports; }
    QString log()
    {
        m_log += QString::fromUtf8(m_process.readAllStandardError());
        return m_log;
    }

private:
    QProcess m_process;
    QString m_log;
    QMap<QString, QString> m_ports;
};

// What runStage answers when `killWhen` had the stage killed.
inline constexpr int kStageKilled = -9;

// One stage: this program again, as the application in its own process,
// with the application's folders under `home`. Its output goes to ours.
// While it runs, `killWhen` (if given) is asked every 100 ms whether to end
// it with SIGKILL.
inline int runStage(const QString &stage, const QString &home, const QMap<QString, QString> &ports,
                    std::chrono::seconds limit, const std::function<bool()> &killWhen = {})
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (auto it = ports.begin(); it != ports.end(); ++it)
        env.insert(it.key(), it.value());
    env.insert(QStringLiteral("CORVANE_ROAD_STAGE"), stage);
    env.insert(QStringLiteral("CORVANE_ROAD_DIR"), roadDir());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.remove(QStringLiteral("QT_QPA_PLATFORMTHEME"));
    env.insert(QStringLiteral("HOME"), home);
    for (const char *kind : {"CONFIG", "DATA", "CACHE", "STATE"})
        env.insert(QStringLiteral("XDG_%1_HOME").arg(QLatin1String(kind)),
                   home + QLatin1Char('/') + QString::fromLatin1(kind).toLower());
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(QCoreApplication::applicationFilePath(), {});
    if (!p.waitForStarted(10000))
        return -1;
    QElapsedTimer running;
    running.start();
    while (!p.waitForFinished(100)) {
        if (killWhen && killWhen()) {
            // SIGKILL: the application gets no chance to save or to quit.
            p.kill();
            p.waitForFinished(10000);
            return kStageKilled;
        }
        if (running.elapsed() > std::chrono::milliseconds(limit).count()) {
            p.kill();
            p.waitForFinished(5000);
            ADD_FAILURE() << "stage " << stage.toStdString() << " did not end within " << limit.count() << " s";
            return -2;
        }
    }
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -3;
}

} // namespace corvane::road
