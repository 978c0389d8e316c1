#pragma once

// A generated library for search: podcasts with long transcripts whose turns
// begin with speaker markers, a rare word said by one speaker in a few of
// them, and titles for the short-query path.

#include "platform/sync/sync_database.h"

#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <algorithm>
#include <functional>

namespace corvane::testing {

struct SearchCorpus {
    int recordings = 1000;
    int transcriptBytes = 100 * 1024;
    // Every `needleEvery`-th podcast has the needle, said by speaker 1.
    int needleEvery = 97;
    QString needle = QStringLiteral("zephyrquartz");

    static QString speakerId(int n) { return QStringLiteral("5f0c2a9e-1b7d-4c3e-9a21-00000000000%1").arg(n); }
    static QString recordingId(int i) { return QStringLiteral("rec-%1").arg(i, 5, 10, QLatin1Char('0')); }

    bool hasNeedle(int i) const { return i % needleEvery == 0; }

    // Ordinary words, made up from syllables (never the needle).
    static QString word(quint32 n)
    {
        static const char *syllables[] = {"ka", "lo", "mi", "ne", "ru", "ta", "so", "vi", "de", "po", "la", "be"};
        QString out;
        for (int k = 0; k < 3; ++k) {
            out += QLatin1String(syllables[n % 12]);
            n /= 12;
        }
        return out;
    }

    QString transcript(int i) const
    {
        QString text;
        text.reserve(transcriptBytes + 200);
        quint32 state = 2166136261u ^ quint32(i);
        int turn = 0;
        bool needlePlaced = !hasNeedle(i);
        while (text.size() < transcriptBytes) {
            const int speaker = turn % 3;
            text += QLatin1Char('[') + speakerId(speaker) + QStringLiteral("] ");
            for (int w = 0; w < 40; ++w) {
                state = state * 1664525u + 1013904223u;
                text += word(state >> 8) + QLatin1Char(' ');
            }
            if (!needlePlaced && speaker == 1 && text.size() > transcriptBytes / 2) {
                text += QStringLiteral("and then the ") + needle + QStringLiteral(" appeared again ");
                needlePlaced = true;
            }
            text += QStringLiteral("\n");
            ++turn;
        }
        return text;
    }

    QString title(int i) const
    {
        if (i == 1)
            return QStringLiteral("Zq notes");
        if (i == 2)
            return QStringLiteral("All about zq");
        return QStringLiteral("Episode %1").arg(i);
    }

    // The raw transcript size fill() reports, without a database.
    QCoro::Task<qint64> rawSize() const
    {
        qint64 raw = 0;
        for (int i = 0; i < recordings; ++i)
            raw += transcript(i).toUtf8().size();
        co_return raw;
    }

    // Inserts the podcasts of `owner` in batches; returns the raw transcript size.
    QCoro::Task<qint64> fill(sync::SyncDatabase &db, QString owner) const
    {
        qint64 raw = 0;
        const int batch = 50;
        for (int start = 0; start < recordings; start += batch) {
            QList<QVariantList> rows;
            for (int i = start; i < std::min(recordings, start + batch); ++i) {
                const QString t = transcript(i);
                raw += t.toUtf8().size();
                rows << QVariantList{recordingId(i), owner, title(i), t,
                                     QStringLiteral("2026-01-01 00:00:00.%1").arg(i, 4, 10, QLatin1Char('0'))};
            }
            std::function<void(sync::SqlContext &)> insert = [rows](sync::SqlContext &tx) {
                for (const auto &row : rows)
                    tx.execute(QStringLiteral("INSERT INTO recordings (id, owner_id, title, transcript_text, "
                                              "created_at) VALUES (?, ?, ?, ?, ?)"),
                               row);
            };
            co_await db.writeTransaction(insert);
        }
        co_return raw;
    }
};

} // namespace corvane::testing
