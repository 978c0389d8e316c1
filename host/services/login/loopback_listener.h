/*
 * Declares the listener for the sign-in redirect: call `start`, give `redirectUri` to the sign-in
 * request, then read `answer` once `answered` is emitted.
 */
#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QTcpServer>
#include <QUrl>

#include <memory>

namespace corvane {
class Timer;
}

namespace corvane::host {

// Receives the browser's sign-in answer on http://127.0.0.1:<port>/callback.
class LoopbackListener : public QObject {
    Q_OBJECT
public:
    explicit LoopbackListener(QObject *parent = nullptr);
    ~LoopbackListener() override;

    // False when no port could be opened.
    bool start();
    QUrl redirectUri() const;

    bool hasAnswer() const { return m_answered; }
    // The answer's query parameters, form-decoded ("+" is a space).
    const QList<QPair<QString, QString>> &answer() const { return m_answer; }

signals:
    // Emitted at most once, after `answer` has been filled.
    void answered();

private:
    void onConnection();
    void onReadable(QTcpSocket *socket);

    QTcpServer m_server;
    // The bytes of each connection whose request head is still incomplete.
    QHash<QTcpSocket *, QByteArray> m_buffers;
    QList<QPair<QString, QString>> m_answer;
    // Never reset, so one listener serves one sign-in.
    bool m_answered = false;
};

} // namespace corvane::host
