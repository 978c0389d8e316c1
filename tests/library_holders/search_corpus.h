#pragma once

// A generated library for search: podcasts with long transcripts that read
// like speech (short common words, a large vocabulary said as often as words
// are in speech, a few topic words per podcast), whose turns begin with
// speaker markers; a rare word said by one speaker in a few of them, and
// titles for the short-query path.

#include "platform/sync/sync_database.h"

#include <QString>
#include <QSet>
#include <QStringList>

#include <QCoroTask>

#include <algorithm>
#include <functional>
#include <vector>

namespace corvane::testing {

struct SearchCorpus {
    int recordings = 1000;
    int transcriptBytes = 100 * 1024;
    // Every `needleEvery`-th podcast has the needle, said by speaker 1.
    int needleEvery = 97;
    QString needle = QStringLiteral("zephyrquartz");

    // The made-up words, ranked from the most said to the least.
    static constexpr int vocabularySize = 30000;

    static QString speakerId(int n) { return QStringLiteral("5f0c2a9e-1b7d-4c3e-9a21-00000000000%1").arg(n); }
    static QString recordingId(int i) { return QStringLiteral("rec-%1").arg(i, 5, 10, QLatin1Char('0')); }

    bool hasNeedle(int i) const { return i % needleEvery == 0; }

    // The short words of speech, about four in ten of all words said.
    static const QStringList &functionWords()
    {
        static const QStringList words = QStringLiteral(
            "the and to of a i you that it is in we was so like what but this for have just they know be on with "
            "do not my are yeah think there about he can if at all right one me your as she because or really "
            "people get go going an mean then them when would time kind um uh okay well out how more some had "
            "very up our who which their from thing things lot been said say were no now did his her these "
            "those could want actually other way even much good make first also back here")
                                            .split(QLatin1Char(' '));
        return words;
    }

    // The word of rank n (0 the most said), made up from syllables; the
    // letters j, q, x and z never occur, so the needle is never made.
    static QString word(quint32 n)
    {
        static const QStringList vocabulary = [] {
            static const char *onsets[] = {"b", "c", "d", "f", "g", "h", "k", "l", "m", "n", "p", "r", "s",
                                           "t", "v", "w", "br", "cl", "dr", "gr", "pl", "st", "tr", "sh", "ch",
                                           "th", "",   "sp", "fl", "cr"};
            static const char *vowels[] = {"a", "e", "i", "o", "u", "ai", "ea", "ou", "ee", "oo", "y"};
            static const char *codas[] = {"", "", "", "n", "r", "s", "t", "l", "m", "nd", "st", "ng", "ck", "rt"};
            QStringList out;
            QSet<QString> seen;
            quint32 state = 2463534242u;
            const auto next = [&state](quint32 range) {
                state ^= state << 13;
                state ^= state >> 17;
                state ^= state << 5;
                return state % range;
            };
            while (out.size() < vocabularySize) {
                QString w;
                const quint32 length = next(20); // one syllable in 8 of 20 words, three in 3
                const int syllables = length < 8 ? 1 : (length < 17 ? 2 : 3);
                for (int k = 0; k < syllables; ++k)
                    w += QLatin1String(onsets[next(30)]) + QLatin1String(vowels[next(11)]) +
                         QLatin1String(codas[next(14)]);
                if (w.size() >= 3 && !seen.contains(w) && !functionWords().contains(w)) {
                    seen.insert(w);
                    out << w;
                }
            }
            return out;
        }();
        return vocabulary[int(n % vocabularySize)];
    }

    // A rank drawn so that the word of rank r is said in proportion to
    // 1 / (r + 1), as words are in speech; `u` is uniform in [0, 1).
    static quint32 zipfRank(double u)
    {
        static const std::vector<double> cumulative = [] {
            std::vector<double> c(vocabularySize);
            double sum = 0;
            for (int r = 0; r < vocabularySize; ++r)
                c[size_t(r)] = (sum += 1.0 / (r + 1));
            for (double &v : c)
                v /= sum;
            return c;
        }();
        return quint32(std::min<qsizetype>(vocabularySize - 1, std::upper_bound(cumulative.begin(), cumulative.end(), u) -
                                                                   cumulative.begin()));
    }

    // Turns of a few sentences, each turn beginning with its speaker's marker;
    // a podcast keeps coming back to a few topic words of its own.
    QString transcript(int i) const
    {
        QString text;
        text.reserve(transcriptBytes + 400);
        quint32 state = 2166136261u ^ quint32(i) * 16777619u;
        const auto next = [&state] {
            state = state * 1664525u + 1013904223u;
            return state >> 8; // 24 bits
        };
        const auto uniform = [&next] { return double(next()) / double(1u << 24); };
        QStringList topic;
        for (int k = 0; k < 30; ++k)
            topic << word(zipfRank(uniform()) + 50);
        const QStringList &small = functionWords();
        int turn = 0;
        bool needlePlaced = !hasNeedle(i);
        while (text.size() < transcriptBytes) {
            const int speaker = turn % 3;
            const qsizetype turnStart = text.size();
            text += QLatin1Char('[') + speakerId(speaker) + QStringLiteral("] ");
            const int sentences = 1 + int(next() % 4);
            for (int s = 0; s < sentences; ++s) {
                const int words = 6 + int(next() % 20);
                for (int w = 0; w < words; ++w) {
                    const double r = uniform();
                    const QString &said = r < 0.42 ? small[int(next() % quint32(small.size()))]
                                                   : (r < 0.52 ? topic[int(next() % 30)] : word(zipfRank(uniform())));
                    text += said;
                    text += w + 1 < words ? QLatin1Char(' ') : QLatin1Char('.');
                }
                text += QLatin1Char(' ');
            }
            if (!needlePlaced && speaker == 1 && text.size() > transcriptBytes / 2 && text.size() - turnStart > 120) {
                text += QStringLiteral("and then the ") + needle + QStringLiteral(" appeared again. ");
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
