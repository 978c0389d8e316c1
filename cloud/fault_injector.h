#pragma once

#include <QByteArray>
#include <QObject>
#include <QSet>
#include <QString>

#include <optional>
#include <vector>

namespace corvane::cloud {

// Faults that tests switch on through the control route (or directly when
// the doubles run in-process).
class FaultInjector : public QObject {
    Q_OBJECT
public:
    // Answer the next `count` requests to `service` ("identity", "api",
    // "sync", "crash" or "*") whose path starts with `pathPrefix` with
    // `status`; status 0 resets the connection instead.
    void failNext(const QString &service, int status, int count, const QString &pathPrefix = {});
    // The status to answer instead of serving the request, consuming one use.
    std::optional<int> take(const QString &service, const QString &path);

    void refuseToken(const QByteArray &token) { m_refused.insert(token); }
    bool isRefused(const QByteArray &token) const { return m_refused.contains(token); }

    // While paused, sync streams hold back new lines (keepalives included).
    void setStreamPaused(bool paused);
    bool streamPaused() const { return m_streamPaused; }
    // Closes every open sync stream.
    void dropStreams() { emit streamsDropped(); }
    // Holds back the next stream line of this row by `ms`.
    void delayRow(const QString &table, const QString &id, int ms);
    std::optional<int> takeRowDelay(const QString &table, const QString &id);

    void clear();

signals:
    void streamsDropped();
    void streamPausedChanged(bool paused);

private:
    struct Rule {
        QString service;
        QString pathPrefix;
        int status = 0;
        int remaining = 0;
    };
    struct RowDelay {
        QString table;
        QString id;
        int ms = 0;
    };
    std::vector<Rule> m_rules;
    std::vector<RowDelay> m_rowDelays;
    QSet<QByteArray> m_refused;
    bool m_streamPaused = false;
};

} // namespace corvane::cloud
