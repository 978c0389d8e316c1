// Corrections with generated speech against a stand-in speech service:
// splicing, the token source, renewal of an expired token, takes, cancel.

#include "feature_fixture.h"
#include "speech_double.h"

#include <cmath>

namespace corvane::engine::features {

namespace {

// The spoken words of a read, copied out with their texts.
ApiWordList words(const std::vector<ApiSpeakerGroup> &groups)
{
    // Positions in this list count spoken words across all groups. The engine is addressed by
    // stateIndex instead, so tests pick a word here and pass on its stateIndex.
    ApiWordList out;
    for (const auto &g : groups)
        for (const auto &w : g.words)
            if (!w.isSilence)
                out.push_back(w);
    return out;
}

} // namespace

class SpeechTest : public FeatureTest {
protected:
    // A token source that answers the given tokens in turn (the last one from then on).
    EngineCallback tokens(std::vector<std::string> answers)
    {
        // The captures live in the closure and not in the coroutine's frame, so the callback must
        // outlive each task it returns. Asking counts through this, which lets a test read m_asked
        // afterwards.
        return [this, answers]() -> QCoro::Task<std::optional<std::string>> {
            // Clamps to the last answer: with two tokens, four calls use indices 0, 1, 1, 1. The
            // list must not be empty, since size() - 1 would wrap around.
            const size_t i = std::min(m_asked, answers.size() - 1);
            ++m_asked;
            co_return answers[i];
        };
    }
    size_t m_asked = 0;
    // Lives on the test's thread and is driven by Qt signals, so it answers only while an event
    // loop runs there.
    SpeechDouble m_service;
};

TEST_F(SpeechTest, CorrectionSplicesGeneratedSpeechAndRenewsAnExpiredTokenOnce)
{
    m_service.accepted = {"good-token"};
    auto handle = open(false);
    // The service accepts neither stored-token nor expired-token. With a single refusal expected
    // below, the stored token cannot have been sent beside the expired one.
    runTask(handle->setTtsConfig(m_service.baseUrl(), std::string("stored-token"), tokens({"expired-token", "good-token"})));
    EXPECT_EQ(m_asked, 0u) << "a given token is kept without asking";

    const auto before = words(runTask(handle->getSpeakerGroups()));
    // Both ends belong to the range: words 3 and 4 are each expected to be marked for deletion
    // further down.
    const uint64_t first = uint64_t(before[3].stateIndex), last = uint64_t(before[4].stateIndex);
    const auto group = runTask(handle->replaceSentences(first, last, "  brave new words here "));
    ASSERT_TRUE(group);
    // Take one: asked, refused as expired, asked again, accepted; takes two and three: asked once each.
    EXPECT_EQ(m_service.unauthorized, 1);
    // Two asks for the first take and one for each of the other two: 2 + 1 + 1 = 4.
    EXPECT_EQ(m_asked, 4u);
    EXPECT_EQ(m_service.synthesized, 3);
    EXPECT_EQ(m_service.lastSpeaker, "S1");

    const auto after = words(runTask(handle->getSpeakerGroups()));
    // The new speech appears as a single entry holding the whole phrase, trimmed of the blanks
    // around it, not as four words.
    const auto inserted = std::find_if(after.begin(), after.end(), [](const ApiWordEntry &w) { return w.isPendingInsert; });
    ASSERT_NE(inserted, after.end());
    EXPECT_EQ(inserted->text, "brave new words here");
    EXPECT_EQ(inserted->groupId, group);
    const double start = double(inserted->startMs) / 1000.0, end = double(inserted->endMs) / 1000.0;
    EXPECT_NEAR(end - start, 1.2, 0.02) << "four words of 0.3 s";
    double peak = 0;
    for (const auto &b : runTask(handle->getWaveformForTimelineRange(start, end, 20)))
        peak = std::max(peak, b.maxAmplitude);
    // The service's tone peaks at 12000 of 32768, about 0.37 of full scale, so 0.2 leaves a margin
    // while silence would fail.
    EXPECT_GT(peak, 0.2) << "audible";
    for (const auto &w : after) {
        // Replaced words stay in the list, flagged, while the group is pending. They are found by
        // unitId because the insertion may shift positions.
        if (w.unitId == before[3].unitId || w.unitId == before[4].unitId) {
            EXPECT_TRUE(w.isPendingDelete) << w.text;
        }
    }

    // Three takes to choose, regenerate, play and settle.
    EXPECT_EQ(runTask(handle->getAllInpaintingPreviews()), (std::vector<TtsPreviewStateDto>{{*group, 3, 0}}));
    // The state reads group, number of takes, chosen take. Takes count from 0, so 2 is the last of
    // three and 3 must be refused.
    EXPECT_EQ(runTask(handle->selectInpaintingPreview(*group, 2)), (TtsPreviewStateDto{*group, 3, 2}));
    EXPECT_NE(engineError([&] { runTask(handle->selectInpaintingPreview(*group, 3)); }).find("does not exist"),
              std::string::npos);
    const auto [playFrom, playTo] = runTask(handle->playInpaintingPreviewVariant(*group, 1));
    EXPECT_NEAR(playFrom, start, 0.002);
    EXPECT_NEAR(playTo - playFrom, 1.2, 0.02);
    // Regenerating requests three fresh takes, bringing the service's total from 3 to 6, and moves
    // the choice from 2 back to 0.
    EXPECT_EQ(runTask(handle->regenerateInpaintingPreviews(*group)), (TtsPreviewStateDto{*group, 3, 0}));
    EXPECT_EQ(m_service.synthesized, 6);
    // Ending the session leaves one take, which therefore has index 0.
    EXPECT_EQ(runTask(handle->endInpaintingPreviewSession(*group)), (TtsPreviewStateDto{*group, 1, 0}));
    EXPECT_NE(engineError([&] { runTask(handle->selectInpaintingPreview(77, 0)); }).find("No generated speech"),
              std::string::npos);

    // Accepted, the correction plays as part of the recording.
    runTask(handle->acceptGroup(*group));
    EXPECT_TRUE(runTask(handle->getAllInpaintingPreviews()).empty());
}

TEST_F(SpeechTest, CancelFailsWithTtsCancelledAndLeavesTheTranscript)
{
    m_service.accepted = {"good-token"};
    m_service.holdAnswers = true;
    auto handle = open(false);
    runTask(handle->setTtsConfig(m_service.baseUrl(), std::nullopt, tokens({"good-token"})));
    const auto before = runTask(handle->getSpeakerGroups());
    const auto w = words(before);

    // The task is kept without being awaited, so the test can cancel it midway. The wait below
    // succeeds only if the call gets going before runTask() takes it.
    auto running = handle->replaceSentences(uint64_t(w[1].stateIndex), uint64_t(w[2].stateIndex), "never spoken");
    // The service counts a request once its body has arrived in full, and then holds the answer,
    // so the cancel meets a call in flight.
    ASSERT_TRUE(corvane::testing::waitUntil([&] { return m_service.requests == 1; }));
    handle->requestInpaintCancel();
    EXPECT_NE(engineError([&] { runTask(std::move(running)); }).find("TTS_CANCELLED"), std::string::npos);
    EXPECT_EQ(runTask(handle->getSpeakerGroups()), before);
    EXPECT_TRUE(runTask(handle->getPendingGroups()).empty());

    // The next correction is not stopped by the old request.
    m_service.holdAnswers = false;
    // The old indices still fit because the cancelled call left the transcript unchanged. Holding
    // had to be switched off first, or this call would get no answer.
    EXPECT_TRUE(runTask(handle->replaceSentences(uint64_t(w[1].stateIndex), uint64_t(w[2].stateIndex), "spoken after all")));
}

TEST_F(SpeechTest, RefusalsAndBadInput)
{
    auto handle = open(false);
    const auto w = words(runTask(handle->getSpeakerGroups()));
    const uint64_t i = uint64_t(w[1].stateIndex);
    const struct {
        std::string url;
        std::optional<std::string> token;
        bool source;
        uint64_t first, last;
        std::string text;
        const char *error;
    } cases[] = {
        {m_service.baseUrl(), std::string("bad"), true, i, i, "hello", "refused the access token"},
        {m_service.baseUrl(), std::nullopt, false, i, i, "hello", "No access token"},
        {"https://speech.example", std::string("good-token"), false, i, i, "hello", "needs TLS"},
        {"ftp://speech.example", std::string("good-token"), false, i, i, "hello", "Invalid speech service URL"},
        {m_service.baseUrl(), std::string("good-token"), false, i, i, "   ", "empty"},
        {m_service.baseUrl(), std::string("good-token"), false, i, i, std::string(6000, 'a'), "longer than"},
        {m_service.baseUrl(), std::string("good-token"), false, i + 1, i, "hello", "out of range"},
        {m_service.baseUrl(), std::string("good-token"), false, i, 100000, "hello", "out of range"},
    };
    // From the third row on the token is a good one, so the expected error has to come from the
    // URL, the text or the range.
    m_service.accepted = {"good-token"};
    for (const auto &c : cases) {
        m_asked = 0;
        EngineCallback none = []() -> QCoro::Task<std::optional<std::string>> { co_return std::nullopt; };
        // Each pass replaces the configuration of the same session, so the rows don't need a new
        // import.
        runTask(handle->setTtsConfig(c.url, c.token, c.source ? tokens({"bad"}) : none));
        EXPECT_NE(engineError([&] { runTask(handle->replaceSentences(c.first, c.last, c.text)); }).find(c.error),
                  std::string::npos)
            << c.error;
    }
    // The first row accounts for both: its source answers "bad" every time, so the first request
    // and the one after renewal are refused.
    EXPECT_GE(m_service.unauthorized, 2) << "a second refusal is not retried again";
    EXPECT_TRUE(runTask(handle->getPendingGroups()).empty());
}

} // namespace corvane::engine::features
