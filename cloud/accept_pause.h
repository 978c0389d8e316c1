#pragma once

#include <QAbstractSocket>
#include <QObject>
#include <QString>
#include <QTimer>

class QTcpServer;

namespace corvane::cloud {

// Keeps a listening port accepting through a shortage of descriptors.
//
// When accept() fails for want of descriptors (EMFILE), QTcpServer either
// stops accepting and emits acceptError, never to accept again however many
// descriptors come free, or (after an earlier "no more connections waiting")
// takes the failure for a passing one and retries accept() in a busy loop.
// So the port also pauses itself once an accepted connection's descriptor
// comes within a reserve of the process's limit, which also leaves that
// reserve to the work of the connections it has (files, the data file).
//
// A paused port tries again after a short while, or at once when one of its
// connections closes, and resumes once the process is below that reserve. A
// pause is logged once, and its end once the port has accepted for a second
// without pausing again (a flood at the limit is one pause, not one a
// connection).
class AcceptPause : public QObject {
public:
    static constexpr int kRetryMs = 100;
    static constexpr int kCalmMs = 1000;

    AcceptPause(QTcpServer *server, QString name);

    // A connection was accepted on `descriptor`.
    void accepted(qintptr descriptor);
    // A connection of the port closed: its descriptor is free again.
    void connectionClosed();
    bool paused() const { return m_paused; }

    // Descriptors kept free: an eighth of the limit, at most 32.
    static qint64 reserve(qint64 limit);

private:
    void pause(const QString &why);
    void retry();

    QTcpServer *m_server;
    QString m_name;
    QTimer m_retry;
    QTimer m_calm;
    bool m_paused = false;
};

} // namespace corvane::cloud
