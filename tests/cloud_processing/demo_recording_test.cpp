// The demo account's first-run recording: made and processed by the double
// at its first start over a data folder, found again at later starts.
#include "cloud/cloud_server.h"
#include "cloud/cloud_store.h"
#include "cloud/object_store.h"
#include "cloud/processing_pipeline.h"
#include "fake_clock.h"
#include "run_task.h"
#include "temp_dir.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

constexpr int kDemoStepMs = 10;

std::vector<corvane::cloud::StoredRow> recordingsIn(corvane::cloud::CloudServer &cloud)
{
    return cloud.store().rowsOfTable(QStringLiteral("recordings"));
}

// Runs the fake clock until the recording's processing has ended; its row.
QJsonObject processedRow(corvane::cloud::CloudServer &cloud, corvane::testing::FakeTimerFactory &timers, const QString &id)
{
    EXPECT_TRUE(corvane::testing::waitUntil(
        [&] {
            timers.advance(std::chrono::milliseconds(kDemoStepMs));
            return !cloud.processing().isProcessing(id);
        },
        120s))
        << "processing did not end";
    const auto row = cloud.store().row(QStringLiteral("recordings"), id);
    return row ? row->data : QJsonObject();
}

} // namespace

TEST(DemoRecordingTest, FirstStartGivesTheDemoUserOneReadyRecordingAndLaterStartsAddNone)
{
    using namespace corvane::cloud;
    if (QStandardPaths::findExecutable(QStringLiteral("espeak-ng")).isEmpty())
        GTEST_SKIP() << "espeak-ng speaks the demo recording";
    QTemporaryDir dir = corvane::testing::makeTempDir();
    corvane::testing::FakeClock clock;
    corvane::testing::FakeTimerFactory timers{clock};
    CloudSettings s;
    s.ports = CloudPorts{0, 0, 0, 0, 0, 0, 0};
    s.dataDir = dir.filePath(QStringLiteral("cloud"));
    s.processingStepMs = kDemoStepMs;
    s.demoRecording = true;
    const QString owner = s.user.sub;
    QString id;
    qint64 head = 0;

    {
        CloudServer cloud(s, &clock, &timers);
        QString error;
        ASSERT_TRUE(cloud.start(&error)) << error.toStdString();
        const auto rows = recordingsIn(cloud);
        ASSERT_EQ(rows.size(), 1u);
        id = rows[0].id;
        EXPECT_EQ(rows[0].ownerId, owner);

        const QJsonObject row = processedRow(cloud, timers, id);
        ASSERT_EQ(row.value("status").toString(), "600") << row.value("processing_error").toString().toStdString();
        EXPECT_NE(row.value("title").toString(), ProcessingPipeline::kPlaceholderTitle);
        EXPECT_GT(row.value("duration").toDouble(), 4.0);

        // The transcript holds the spoken words, in the row and in its file.
        const QString text = row.value("transcript_text").toString().toLower();
        const QByteArray file = [&] {
            QFile f(cloud.objects().pathFor(owner, QStringLiteral("transcript"),
                                            row.value("transcript_file_id").toString(), QStringLiteral("json")));
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();
        QStringList words;
        for (const auto &w : QJsonDocument::fromJson(file).object().value("words").toArray())
            words << w.toObject().value("text").toString().toLower();
        for (const char *w : {"welcome", "test", "weather"}) {
            EXPECT_TRUE(text.contains(QLatin1String(w))) << w << " not in " << text.toStdString();
            EXPECT_TRUE(words.contains(QLatin1String(w))) << w << " not in " << words.join(' ').toStdString();
        }

        // Its audio source is the spoken WAV, stored where the editor fetches it.
        const auto vesks = cloud.store().rowsOfTable(QStringLiteral("vesks"));
        ASSERT_EQ(vesks.size(), 1u);
        EXPECT_EQ(vesks[0].data.value("recording_id").toString(), id);
        EXPECT_EQ(vesks[0].data.value("audio_key").toString(), id + ".wav");
        EXPECT_TRUE(QFile::exists(cloud.objects().pathFor(owner, QStringLiteral("vesk_audio"), id, QStringLiteral("wav"))));
        head = cloud.store().head(owner);
    }

    {
        // A restart finds the recording and writes nothing.
        CloudServer cloud(s, &clock, &timers);
        ASSERT_TRUE(cloud.start());
        const auto rows = recordingsIn(cloud);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].id, id);
        EXPECT_FALSE(cloud.processing().isProcessing(id));
        EXPECT_EQ(cloud.store().head(owner), head);
        // Processing cut short by a stop (here: the status it left behind)...
        ASSERT_EQ(cloud.store().patch(owner, QStringLiteral("recordings"), id, {{"status", "400"}}), WriteStatus::Ok);
    }

    {
        // ... is done again at the next start, still for the one recording.
        CloudServer cloud(s, &clock, &timers);
        ASSERT_TRUE(cloud.start());
        EXPECT_TRUE(cloud.processing().isProcessing(id));
        EXPECT_EQ(processedRow(cloud, timers, id).value("status").toString(), "600");
        EXPECT_EQ(recordingsIn(cloud).size(), 1u);
        // The owner deletes it for good.
        ASSERT_EQ(cloud.store().remove(owner, QStringLiteral("recordings"), id), WriteStatus::Ok);
    }

    {
        // A deleted demo recording stays deleted.
        CloudServer cloud(s, &clock, &timers);
        ASSERT_TRUE(cloud.start());
        EXPECT_TRUE(recordingsIn(cloud).empty());
    }
}
