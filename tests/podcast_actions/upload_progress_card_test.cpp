/*
 * Checks how a recording's status, upload percentage and error text turn into what the user sees
 * while a podcast is processed. The first tests run free functions over tables of expected values;
 * the CardTest ones build real widgets and read back what they show. Recordings come from
 * podcast(), and the widgets take their time from a shared fake clock, so fades, climbs and delays
 * move only when a test advances the timer factory. A card is updated by handing it a new config
 * or new content, and the checks before and after an advance separate what changes at once from
 * what waits.
 */
#include "app/views/home/pipeline_step_icons.h"
#include "app/views/home/processing_view.h"
#include "app/views/home/upload_progress_card.h"
#include "editor_ui/runtime/theme_manager.h"
#include "editor_ui/theme/app_text_styles.h"
#include "editor_ui/tokens/brand_theme_palette.h"
#include "editor_ui/views/pipeline_progress.h"
#include "editor_ui/views/vesk_button.h"

#include "../support/fake_clock.h"

#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::testing;
using namespace std::chrono_literals;
using ui::PipelineStepState;

namespace {

using S = RecordingStatus;

// The id is the same for each recording built here. The card test relies on that: two configs made
// this way count as one recording, and it sets another id by hand when it wants a different one.
Recording podcast(RecordingStatus status, std::optional<QString> error = std::nullopt, int upload = 0)
{
    Recording r;
    r.id = QStringLiteral("r1");
    r.title = QStringLiteral("Episode");
    r.status = status;
    r.processingError = std::move(error);
    r.uploadProgress = upload;
    return r;
}

// Keeps the state of each step and drops number and label, so a table row can be compared with one
// vector equality that also covers the step count.
std::vector<PipelineStepState> states(RecordingStatus status)
{
    std::vector<PipelineStepState> out;
    for (const auto &step : buildProcessingSteps(status))
        out.push_back(step.state);
    return out;
}

// Members are initialised in declaration order, so clock must stay first: timers takes it, and
// time takes both. Cards are locals of the test bodies and are destroyed before these members.
// Each test gets a new fixture, so no fake time carries over.
class CardTest : public ::testing::Test {
protected:
    // Fixes the palette before each test body, because the tests that build a ThemeManager pass it
    // whatever palette is active.
    void SetUp() override { ui::BrandThemePalette::activate(ui::BrandThemePalette::blue()); }
    FakeClock clock;
    FakeTimerFactory timers{clock};
    ui::KitTime time{clock, timers};
};

} // namespace

TEST(ProcessingSteps, ContentProgressAndStepStatesByStatus)
{
    struct Row {
        RecordingStatus status;
        int upload;
        double progress;
        const char *title;
        std::vector<PipelineStepState> steps;
    };
    using P = PipelineStepState;
    // Each of the four steps is worth a quarter, and only uploading fills its quarter gradually:
    // 40 percent gives 0.4 * 0.25 = 0.1. Values outside 0 to 100 are clamped, so 250 gives 0.25
    // and -5 gives 0. A failed upload falls back to 0 whatever was sent. A completed stage already
    // shows the next step as active, and ready stays at 0.75 although its four steps are
    // completed.
    const Row rows[] = {
        {S::pending, 0, 0, "Uploading File", {P::active, P::pending, P::pending, P::pending}},
        {S::uploading, 40, 0.1, "Uploading File", {P::active, P::pending, P::pending, P::pending}},
        {S::uploading, 250, 0.25, "Uploading File", {P::active, P::pending, P::pending, P::pending}},
        {S::uploading, -5, 0, "Uploading File", {P::active, P::pending, P::pending, P::pending}},
        {S::uploadFailed, 40, 0, "Uploading File", {P::error, P::pending, P::pending, P::pending}},
        {S::transcoding, 100, 0.25, "Converting Audio", {P::completed, P::active, P::pending, P::pending}},
        {S::transcodingComplete, 0, 0.5, "Transcribing Audio", {P::completed, P::completed, P::active, P::pending}},
        {S::transcodingFailed, 0, 0.25, "Converting Audio", {P::completed, P::error, P::pending, P::pending}},
        {S::transcribing, 0, 0.5, "Transcribing Audio", {P::completed, P::completed, P::active, P::pending}},
        {S::transcribingComplete, 0, 0.75, "Summarising Audio", {P::completed, P::completed, P::completed, P::active}},
        {S::transcribingFailed, 0, 0.5, "Transcribing Audio", {P::completed, P::completed, P::error, P::pending}},
        {S::packaging, 0, 0.75, "Summarising Audio", {P::completed, P::completed, P::completed, P::active}},
        {S::ready, 0, 0.75, "Summarising Audio", {P::completed, P::completed, P::completed, P::completed}},
        {S::error, 0, 0.75, "Summarising Audio", {P::completed, P::completed, P::completed, P::error}},
    };
    for (const Row &r : rows) {
        // The upload value is part of the message because uploading has three rows that the status
        // label alone could not tell apart.
        const QString label = recordingStatusLabel(r.status) + QStringLiteral(" ") + QString::number(r.upload);
        EXPECT_DOUBLE_EQ(progressForStatus(r.status, r.upload), r.progress) << label.toStdString();
        EXPECT_EQ(contentForStatus(r.status).title, QString::fromUtf8(r.title)) << label.toStdString();
        EXPECT_EQ(states(r.status), r.steps) << label.toStdString();
    }
    // Joining number and label lets one comparison check the wording, the order and that numbering
    // starts at 1.
    const auto steps = buildProcessingSteps(S::uploading);
    QStringList labels;
    for (const auto &s : steps)
        labels << QString::number(s.number) + s.label;
    EXPECT_EQ(labels, (QStringList{"1Uploading", "2Converting", "3Transcribing", "4Summarising"}));
}

TEST(ProcessingSteps, UnsupportedFormatHeuristic)
{
    // Matching ignores case, and a missing error is not a format problem. The word "format" alone
    // is not enough: with "MP3", "wav" or "audio" beside it the text matches, while "format of the
    // container" does not.
    const std::pair<std::optional<QString>, bool> cases[] = {
        {std::nullopt, false},
        {QStringLiteral("Invalid Audio Format"), true},
        {QStringLiteral("UNSUPPORTED codec"), true},
        {QStringLiteral("unrecognized stream"), true},
        {QStringLiteral("bad file extension"), true},
        {QStringLiteral("invalid file format"), true},
        {QStringLiteral("format of the MP3 header"), true},
        {QStringLiteral("wav format broken"), true},
        {QStringLiteral("audio format not readable"), true}, // format and audio: rule 4
        {QStringLiteral("format of the container"), false},
        {QStringLiteral("audio stream truncated"), false}, // no "format"
        {QStringLiteral("network timeout"), false},
    };
    for (const auto &[error, expected] : cases)
        EXPECT_EQ(looksLikeUnsupportedFormat(error), expected) << error.value_or("none").toStdString();
}

TEST(ProcessingSteps, ErrorCardsAndTheirWaysOut)
{
    struct Row {
        Recording recording;
        ProcessingErrorCard card;
    };
    // The format heuristic applies to a failed upload only: "unsupported" on a failed
    // transcription still gives the transcribing card. The last flag is true just for the upload
    // that failed for another reason, the same case in which the widget test below finds a Retry
    // button.
    const Row rows[] = {
        {podcast(S::uploadFailed, QStringLiteral("INVALID AUDIO FORMAT")),
         {"Unsupported format", "Please upload your audio as an MP3 or WAV file and try again.", true, false}},
        {podcast(S::uploadFailed, QStringLiteral("connection reset")),
         {"Import Failed", "We couldn\u2019t import the file. Please try again.", false, true}},
        {podcast(S::transcribingFailed, QStringLiteral("unsupported")),
         {"Transcribing Failed", "An error occurred while transcribing your audio file. Please try again.", false,
          false}},
        {podcast(S::error), {"Summarising Failed",
                             "An error occurred while summarising your audio. Please try again.", false, false}},
    };
    for (const Row &r : rows)
        EXPECT_EQ(processingErrorCard(r.recording), r.card) << r.card.title.toStdString();
}

TEST(ProcessingSteps, DatesAndErrorsOfTheProcessingView)
{
    // Both the ISO form with T and Z and the form with a space are accepted. The day has no
    // leading zero, and text that is no date gives an empty string instead of a fallback.
    EXPECT_EQ(processingDateText("2026-03-05T10:00:00Z"), "Mar 5, 2026");
    EXPECT_EQ(processingDateText("2026-12-24 08:30:00"), "Dec 24, 2026");
    EXPECT_EQ(processingDateText("yesterday"), "");
    // Either sign is enough: a message on a status that is still running, or a failed status
    // without a message.
    EXPECT_FALSE(hasProcessingError(podcast(S::transcribing)));
    EXPECT_TRUE(hasProcessingError(podcast(S::transcribing, QStringLiteral("slow"))));
    EXPECT_TRUE(hasProcessingError(podcast(S::transcodingFailed)));
    // Deleting here moves the podcast to Recently Deleted: the texts say so.
    for (bool withError : {false, true}) {
        const DeleteConfirmTexts texts = processingDeleteTexts(withError);
        EXPECT_TRUE(texts.description->contains("Recently Deleted"));
        // Rules out wording that would call the deletion final.
        EXPECT_FALSE(texts.description->contains("cannot be"));
        EXPECT_EQ(texts.actionText, "Delete");
    }
}

// 60 s after the last change of texts the card reassures for 20 s, once; a
// new step starts the count again.
TEST_F(CardTest, ReassuranceOnTheInjectedClock)
{
    ProcessingStatusTexts texts;
    texts.title = "Transcribing Audio";
    texts.description = "Transcribing your audio file.";
    DelayedProcessingStatusCard card(nullptr, texts, 0.5, nullptr, time);
    // Stopping at 59 s and then adding 1 s pins the threshold to exactly 60 s, counted from
    // construction.
    timers.advance(59s);
    EXPECT_FALSE(card.showsReassurance());
    EXPECT_EQ(card.shownTitle(), "Transcribing Audio");
    timers.advance(1s);
    EXPECT_TRUE(card.showsReassurance());
    EXPECT_EQ(card.shownTitle(), "Still processing");
    EXPECT_EQ(card.shownDescription(), "This is taking a little longer than usual. Hang tight, we\u2019re still "
                                       "working on it, and your file is safe.");
    EXPECT_EQ(card.shownProgressLabel(), "Hang tight\u2026");
    card.setContent(texts, 0.5); // the same step: nothing restarts
    // The reassurance began at 60 s, so it ends at 80 s even though setContent was called in
    // between.
    timers.advance(20s);
    EXPECT_FALSE(card.showsReassurance());
    EXPECT_EQ(card.shownProgressLabel(), "Progress");
    // A cycle of 60 s waiting and 20 s showing would be showing again right now, since 300 = 3 *
    // 80 + 60.
    timers.advance(300s);
    EXPECT_FALSE(card.showsReassurance()) << "shown once per unchanged texts";

    ProcessingStatusTexts next = texts;
    next.title = "Summarising Audio";
    next.description = "Generating a summary of your audio.";
    // Progress stays at 0.5, so the changed texts alone restart the count and allow a second
    // reassurance.
    card.setContent(next, 0.5);
    timers.advance(59s);
    EXPECT_FALSE(card.showsReassurance());
    timers.advance(1s);
    EXPECT_EQ(card.shownTitle(), "Still processing");
    // A change while reassuring shows the new step's texts at once.
    card.setContent(texts, 0.5);
    EXPECT_EQ(card.shownTitle(), "Transcribing Audio");
}

// A rise climbs by 0.01 every 80 ms and settles on the target; a fall is shown at once.
TEST_F(CardTest, ProgressEasesUpInStepsAndJumpsDown)
{
    ProcessingStatusTexts texts;
    texts.title = "Converting Audio";
    texts.description = "Converting";
    DelayedProcessingStatusCard card(nullptr, texts, 0.25, nullptr, time);
    // The value given at construction is shown directly, without a climb.
    EXPECT_EQ(card.displayedProgress(), 0.25);
    card.setContent(texts, 0.5);
    // setContent only sets the target here; the first step comes 80 ms later.
    EXPECT_EQ(card.displayedProgress(), 0.25);
    timers.advance(80ms);
    // Repeated additions of 0.01 gather rounding errors, hence the tolerance while climbing.
    EXPECT_NEAR(*card.displayedProgress(), 0.26, 1e-9);
    timers.advance(80ms * 23); // 24 steps: 0.49
    EXPECT_NEAR(*card.displayedProgress(), 0.49, 1e-9);
    timers.advance(80ms); // the 25th settles exactly
    // Compared exactly: the last step must land on the target itself, not on a sum close to it.
    EXPECT_EQ(card.displayedProgress(), 0.5);
    timers.advance(80ms * 5);
    EXPECT_EQ(card.displayedProgress(), 0.5) << "settled: no more steps";
    card.setContent(texts, 0.3);
    EXPECT_EQ(card.displayedProgress(), 0.3);
    // A rise interrupted by a fall stops climbing.
    card.setContent(texts, 0.6);
    // Two steps, so the climb towards 0.6 is under way at about 0.32 when the fall arrives.
    timers.advance(160ms);
    card.setContent(texts, 0.2);
    // Time for ten steps; a climb still running would have moved the value away from 0.2.
    timers.advance(800ms);
    EXPECT_EQ(card.displayedProgress(), 0.2);
}

// The card follows the recording: the stepper, the looping icon of the step,
// and for a failure the error card with Delete and, for a failed upload, Retry.
TEST_F(CardTest, CardFollowsTheRecordingAndCallsItsActions)
{
    ui::ThemeManager theme(ui::Brightness::light, ui::BrandThemePalette::active());
    int deletes = 0;
    int retries = 0;
    // The callbacks hold references to the counters, which are declared first and so outlive the
    // card.
    UploadProgressCard card({podcast(S::uploading, std::nullopt, 40), [&] { ++deletes; }, [&] { ++retries; }},
                            nullptr, time);
    theme.attach(&card);
    ASSERT_TRUE(card.progressCard());
    EXPECT_FALSE(card.errorCard());
    EXPECT_EQ(card.progressCard()->displayedProgress(), 0.1);
    auto *icon = qobject_cast<LoopingIcon *>(card.progressCard()->icon());
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->kind(), PipelineIconKind::uploading);
    EXPECT_EQ(icon->size(), QSize(56, 56));

    // Kept only to compare identity: the same object means that its running timers and climb
    // survive the new config.
    auto *before = card.progressCard();
    card.setConfig({podcast(S::transcoding), [&] { ++deletes; }, [&] { ++retries; }});
    EXPECT_EQ(card.progressCard(), before) << "the same recording keeps its timers";
    // Fetched again after the config change, as the earlier pointer belongs to the uploading step.
    icon = qobject_cast<LoopingIcon *>(card.progressCard()->icon());
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->kind(), PipelineIconKind::converting);
    EXPECT_EQ(card.stepper()->steps()[0].state, PipelineStepState::completed);

    // A failure swaps the widgets: the error card exists and the progress card is gone.
    card.setConfig({podcast(S::uploadFailed, QStringLiteral("timeout")), [&] { ++deletes; }, [&] { ++retries; }});
    ASSERT_TRUE(card.errorCard());
    EXPECT_FALSE(card.progressCard());
    // The size is asserted first because the lines below index into the list.
    ASSERT_EQ(card.errorCard()->actionButtons().size(), 2u);
    EXPECT_EQ(card.errorCard()->actionButtons()[0]->config().label, "Delete");
    EXPECT_TRUE(card.errorCard()->actionButtons()[0]->config().isDestructive);
    EXPECT_EQ(card.errorCard()->actionButtons()[1]->config().label, "Retry");
    card.errorCard()->actionButtons()[0]->config().onPressed();
    card.errorCard()->actionButtons()[1]->config().onPressed();
    EXPECT_EQ(deletes, 1);
    EXPECT_EQ(retries, 1);

    // This error text matches the format heuristic, so sending the same file again is not offered
    // and Delete stands alone.
    card.setConfig({podcast(S::uploadFailed, QStringLiteral("Unsupported")), [&] { ++deletes; }, [&] { ++retries; }});
    ASSERT_EQ(card.errorCard()->actionButtons().size(), 1u);
    EXPECT_EQ(card.errorCard()->actionButtons()[0]->config().label, "Delete");

    // Another recording starts afresh.
    Recording other = podcast(S::packaging);
    other.id = "r2";
    card.setConfig({other, {}, {}});
    ASSERT_TRUE(card.progressCard());
    // The new recording shows its value at once; no fake time has passed for a climb.
    EXPECT_EQ(card.progressCard()->displayedProgress(), 0.75);
}

// A new text fades in over 360 ms while the old one fades out.
TEST_F(CardTest, StatusTextCrossFades)
{
    ui::ThemeManager theme(ui::Brightness::light, ui::BrandThemePalette::active());
    AnimatedStatusText text("", [](const ui::AppColorsExt &s) { return ui::AppTextStyles::headerL(s.textPrimary); },
                            nullptr, time);
    theme.attach(&text);
    text.resize(400, 60);
    // Measures how opaque the text is without reading letters: the widget is drawn on white and
    // the lowest grey value returned. 255 means nothing visible was drawn, and lower values mean
    // stronger text.
    const auto darkest = [&] {
        QImage image(text.size(), QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds uninitialised pixels, so it has to be filled before drawing.
        image.fill(Qt::white);
        text.render(&image);
        int least = 255;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                least = std::min(least, qGray(image.pixel(x, y)));
        return least;
    };
    text.setText("Converting Audio");
    EXPECT_TRUE(text.isFading());
    // Only 16 of 360 ms have passed, about 4 percent of the fade, so the text must still be faint.
    timers.advance(16ms);
    EXPECT_GT(darkest(), 120) << "the new text starts translucent";
    // Brings the total to 416 ms, past the end of the fade.
    timers.advance(400ms);
    EXPECT_FALSE(text.isFading());
    EXPECT_LT(darkest(), 60);
    EXPECT_EQ(text.text(), "Converting Audio");
}
