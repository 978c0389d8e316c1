// The cloud double's recogniser on speech longer than one utterance.
#include "processing_support.h"

#include "cloud/cloud_settings.h"
#include "cloud/speech_recognizer.h"
#include "temp_dir.h"

#include <QDir>
#include <QStandardPaths>

#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::cloud;
using namespace corvane::testing;

// Twenty seconds of several sentences: the recogniser's voice detector ends
// and restarts utterances at the pauses between them, and at one of them
// silence and speech follow each other within what one read would hold.
// The words still keep their own times, from the start of the audio.
TEST(SpeechRecognizerTest, WordsOfSeveralUtterancesKeepTheirTimesFromTheStart)
{
    if (QStandardPaths::findExecutable(QStringLiteral("espeak-ng")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("sox")).isEmpty())
        GTEST_SKIP() << "espeak-ng and sox make the recording";
    const QString modelDir = CloudSettings().speechModelDir;
    if (!QDir(modelDir).exists())
        GTEST_SKIP() << "no pocketsphinx-en-us model";

    const QTemporaryDir dir = makeTempDir();
    const QString spoken = dir.filePath(QStringLiteral("spoken.wav"));
    const QString studio = dir.filePath(QStringLiteral("studio.wav"));
    const QString raw = dir.filePath(QStringLiteral("speech.raw"));
    const double seconds = 20.0;
    ASSERT_TRUE(runTool(QStringLiteral("espeak-ng"),
                        {QStringLiteral("-s"), QStringLiteral("150"), QStringLiteral("-w"), spoken,
                         QStringLiteral("Welcome back to the garden hour. Today we talk about tomatoes, about compost, "
                                        "and about the long dry summer that tested every grower in the valley. My "
                                        "guest has kept an allotment for thirty years. She says the secret is "
                                        "patience, and a good deal of mulch. We start with the soil. Soil is alive, "
                                        "she says, and it wants feeding every autumn.")}));
    ASSERT_TRUE(runTool(QStringLiteral("sox"), {spoken, QStringLiteral("-r"), QStringLiteral("44100"),
                                                QStringLiteral("-c"), QStringLiteral("1"), studio}));
    ASSERT_TRUE(runTool(QStringLiteral("sox"),
                        {studio, QStringLiteral("-t"), QStringLiteral("raw"), QStringLiteral("-r"),
                         QString::number(kRecognitionSampleRate), QStringLiteral("-c"), QStringLiteral("1"),
                         QStringLiteral("-b"), QStringLiteral("16"), QStringLiteral("-e"),
                         QStringLiteral("signed-integer"), raw, QStringLiteral("trim"), QStringLiteral("0"),
                         QString::number(seconds)}));

    const std::atomic<bool> cancelled{false};
    const std::vector<RecognizedWord> words = recognizeSpeech(raw, modelDir, cancelled);
    ASSERT_GE(words.size(), 20u);
    EXPECT_LT(words.front().start, 1.0) << "the speech starts at once, the first word was put at "
                                        << words.front().start << " s";
    EXPECT_GT(words.back().end, seconds - 3.0);
    EXPECT_LE(words.back().end, seconds + 0.05) << "a word after the end of the audio";
    // Spread over the whole recording: no five seconds without a word.
    double previousEnd = 0;
    for (const RecognizedWord &w : words) {
        EXPECT_LT(w.start - previousEnd, 5.0) << w.text.toStdString() << " at " << w.start;
        EXPECT_LE(w.start, w.end);
        previousEnd = std::max(previousEnd, w.end);
    }
}
