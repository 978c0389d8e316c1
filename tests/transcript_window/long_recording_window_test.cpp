// A long recording in a real window: twenty minutes of speech, whose
// transcript scrolls under a pointer that rests on it.

#include "transcript_window_fixture.h"

#include "editor_ui/transcript/silence_chip.h"
#include "editor_ui/views/hover_tooltip.h"

#include <QScrollBar>
#include <QWheelEvent>

// Delivers an event as the platform does (defined with the timeline suite).
bool qt_sendSpontaneousEvent(QObject *receiver, QEvent *event);

namespace corvane::testing {
namespace {

class LongRecordingWindow : public TranscriptWindowTest {
protected:
    static void SetUpTestSuite()
    {
        TranscriptWindowTest::SetUpTestSuite();
        fx::RecordingSpec spec;
        spec.durationSeconds = 1200;
        spec.sampleRate = 16000;
        spec.channels = 1;
        const fx::Recording recording = fx::makeRecording(spec);
        fx::writeAudio(recording, fx::Format::Wav24, path("speech.wav").toStdString());
        fx::writeTranscript(recording, path("speech.json").toStdString());
    }

    double listOffset() const { return viewer()->list()->verticalScrollBar()->value(); }

    // The first resizable chip shown in full in the upper half of the list.
    ui::TranscriptSilenceMarker *chipInView() const
    {
        const QWidget *viewport = viewer()->list()->viewport();
        for (QWidget *found : viewport->findChildren<QWidget *>(QStringLiteral("transcript_silence_marker"))) {
            auto *chip = static_cast<ui::TranscriptSilenceMarker *>(found);
            const QRect box(chip->mapTo(viewport, QPoint(0, 0)), chip->size());
            if (chip->isVisible() && chip->isResizable() && box.top() > 40 && box.bottom() < viewport->height() / 2)
                return chip;
        }
        return nullptr;
    }
    // The kit's bubble standing in the window, when one shows.
    const ui::KitTooltip *bubble() const
    {
        for (QWidget *w : window->findChildren<QWidget *>())
            if (w->isVisible() && QByteArray(w->metaObject()->className()) == "corvane::ui::KitTooltip")
                return static_cast<const ui::KitTooltip *>(w);
        return nullptr;
    }
    // A notch of the wheel down over `at`, sent as the platform sends it.
    void wheelDown(QPoint at)
    {
        QWheelEvent event(QPointF(at), QPointF(qwindow()->mapToGlobal(at)), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        qt_sendSpontaneousEvent(qwindow(), &event);
    }
};

// The wheel scrolls the transcript under a pointer resting on a silence
// chip: the chip goes from under the pointer, and so does its hover, whether
// its bubble already shows or is still waiting to.
TEST_F(LongRecordingWindow, AChipScrolledFromUnderTheRestingPointerLetsGoOfItsHoverAndBubble)
{
    ASSERT_NO_FATAL_FAILURE(openEditor());
    struct Case {
        const char *name;
        int restRounds; // 50 ms each before the wheel turns
    };
    for (const Case &c : {Case{"bubble shown", 8}, Case{"bubble still waiting", 2}}) {
        SCOPED_TRACE(c.name);
        ui::TranscriptSilenceMarker *chip = chipInView();
        ASSERT_TRUE(chip) << "a chip in the upper half of the list";
        const QPoint at = chip->mapTo(window.get(), chip->rect().center());
        moveTo(at);
        settle(c.restRounds);
        ASSERT_FALSE(chip->isAtRest()) << "the pointer is on the chip";
        ASSERT_EQ(bool(bubble()), c.restRounds * 50 >= 300);

        const double before = listOffset();
        for (int i = 0; i < 3; ++i)
            wheelDown(at);
        settle(12);
        ASSERT_GT(listOffset(), before + 100) << "the wheel scrolls the transcript";
        const QRect chipBox(chip->mapTo(window.get(), QPoint(0, 0)), chip->size());
        ASSERT_FALSE(chip->isVisible() && chipBox.contains(at)) << "the chip left the pointer";
        saveShot(QStringLiteral("long_chip_scrolled_%1").arg(c.restRounds));
        EXPECT_FALSE(bubble()) << "no bubble stays behind over text that is no chip";
        EXPECT_TRUE(chip->isAtRest()) << "no hover band stays on the chip";
        expectDrawnFaithfully(QStringLiteral("wheel under a resting pointer (%1)").arg(c.name));
        // The next case starts from a pointer away from the transcript.
        moveTo(QPoint(window->width() - 10, window->height() - 10));
        settle(8);
    }
}

} // namespace
} // namespace corvane::testing
