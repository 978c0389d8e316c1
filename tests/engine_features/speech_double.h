#pragma once

// A small stand-in for the speech service on a loopback port: POST
// /api/speech/synthesize with a bearer token and {"text", "speaker",
// "sample_rate"} answers a mono 16-bit WAV tone of 0.3 s per word (22050 Hz),
// 400 for a bad body and 401 for a token it does not accept. It can hold its
// answers back to let a test cancel a call in flight.

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QPointer>
#include <QTcpSocket>

#include <cmath>
#include <cstring>
#include <set>
#include <string>

namespace corvane::engine::features {

// A mono 16-bit WAV of a 180 Hz tone.
inline QByteArray toneWav(double seconds, int rate)
{
    const uint32_t frames = uint32_t(seconds * rate);
    QByteArray out;
    auto u32 = [&](uint32_t v) { out.append(reinterpret_cast<const char *>(&v), 4); };
    auto u16 = [&](uint16_t v) { out.append(reinterpret_cast<const char *>(&v), 2); };
    out.append("RIFF");
    u32(36 + frames * 2);
    out.append("WAVEfmt ");
    u32(16);
    u16(1);
    u16(1);
    u32(uint32_t(rate));
    u32(uint32_t(rate) * 2);
    u16(2);
    u16(16);
    out.append("data");
    u32(frames * 2);
    for (uint32_t i = 0; i < frames; ++i)
        u16(uint16_t(int16_t(12000 * std::sin(2 * 3.14159265 * 180.0 * i / rate))));
    return out;
}

class SpeechDouble {
public:
    SpeechDouble()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *s = m_server.nextPendingConnection())
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] { onData(s); });
        });
    }
    std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(m_server.serverPort()); }

    std::set<std::string> accepted; // tokens it accepts
    bool holdAnswers = false;
    int requests = 0, unauthorized = 0, synthesized = 0;
    std::string lastSpeaker;

    // Answers the held requests and every later one at once.
    void release()
    {
        holdAnswers = false;
        for (const auto &[socket, words] : m_held)
            if (socket)
                speak(socket, words);
        m_held.clear();
    }

private:
    void onData(QTcpSocket *s)
    {
        QByteArray &buf = m_buffers[s];
        buf += s->readAll();
        const int end = buf.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QByteArray head = buf.left(end);
        int length = 0;
        QByteArray token;
        for (const QByteArray &line : head.split('\n')) {
            const QByteArray l = line.trimmed();
            if (l.toLower().startsWith("content-length:"))
                length = l.mid(15).trimmed().toInt();
            if (l.toLower().startsWith("authorization: bearer "))
                token = l.mid(22).trimmed();
        }
        if (buf.size() < end + 4 + length)
            return;
        const QByteArray body = buf.mid(end + 4, length);
        m_buffers.remove(s);
        ++requests;
        if (!head.startsWith("POST /api/speech/synthesize "))
            return answer(s, 404, "text/plain", "not found");
        if (!accepted.count(token.toStdString())) {
            ++unauthorized;
            return answer(s, 401, "application/json", R"({"error":"invalid_token"})");
        }
        const auto doc = QJsonDocument::fromJson(body);
        if (!doc.isObject() || !doc.object().value("text").isString())
            return answer(s, 400, "application/json", R"({"error":"bad_body"})");
        lastSpeaker = doc.object().value("speaker").toString().toStdString();
        const int words = int(doc.object().value("text").toString().split(' ', Qt::SkipEmptyParts).size());
        if (holdAnswers) {
            m_held.push_back({s, words}); // answered on release(), or never: the caller cancels
            return;
        }
        speak(s, words);
    }
    void speak(QTcpSocket *s, int words)
    {
        ++synthesized;
        answer(s, 200, "audio/wav", toneWav(0.3 * words, 22050));
    }
    static void answer(QTcpSocket *s, int status, const char *type, const QByteArray &body)
    {
        QByteArray r = "HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Type: " + type +
                       "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        s->write(r);
        s->disconnectFromHost();
    }

    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    std::vector<std::pair<QPointer<QTcpSocket>, int>> m_held;
};

} // namespace corvane::engine::features
