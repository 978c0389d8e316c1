// The silence chips standing in the transcript's text, reached the way a
// user reaches them: hover, drag and secondary click sent to the window.

#include "transcript_window_fixture.h"

#include "editor_ui/transcript/silence_chip.h"

#include <algorithm>

namespace corvane::testing {
namespace {

class InlineControlsInWindow : public TranscriptWindowTest {
protected:
    // The chip of paragraph `segment` that stands at `key`, or the first
    // shown chip of any paragraph when `key` is none.
    ui::TranscriptSilenceMarker *chipAt(std::optional<int> segment = std::nullopt, std::optional<int> key = std::nullopt) const
    {
        for (int i = 0; viewer() && i < viewer()->renderedSegments().size(); ++i) {
            if (segment && i != *segment)
                continue;
            if (ui::WordSelectableText *text = paragraph(i))
                // By the chip's object name: the suite reaches the kit through
                // its exports only, and the chip's meta-object is not one.
                for (QWidget *found : text->findChildren<QWidget *>(QStringLiteral("transcript_silence_marker")))
                    if (auto *chip = static_cast<ui::TranscriptSilenceMarker *>(found);
                        chip->isVisible() && (!key || chip->config().textOffset == *key))
                        return chip;
        }
        return nullptr;
    }
    static ui::WordSelectableText *paragraphOf(const QWidget *w)
    {
        for (QWidget *above = w ? w->parentWidget() : nullptr; above; above = above->parentWidget())
            if (auto *text = qobject_cast<ui::WordSelectableText *>(above))
                return text;
        return nullptr;
    }
    QPoint centreOf(const QWidget *w) const { return w->mapTo(window.get(), w->rect().center()); }

    // Drags the chip `dx` px sideways; the picture `shot` is taken before
    // letting go.
    void dragChip(ui::TranscriptSilenceMarker *chip, int dx, const QString &shot)
    {
        const QPoint start = centreOf(chip);
        press(start);
        for (int moved = 2; moved <= std::abs(dx); moved += 2)
            moveTo(start + QPoint(dx > 0 ? moved : -moved, 0));
        EXPECT_TRUE(chip->isDragging()) << "the press is the chip's";
        saveShot(shot);
        release(start + QPoint(dx, 0));
    }
};

TEST_F(InlineControlsInWindow, AChipIsHoveredAndDraggedToALengthTheSessionTakes)
{
    ASSERT_NO_FATAL_FAILURE(openEditor(ui::Brightness::light));
    ui::TranscriptSilenceMarker *chip = chipAt();
    ASSERT_TRUE(chip) << "the recording shows a silence chip";
    ASSERT_TRUE(chip->isResizable());
    const int segment = paragraphOf(chip)->segmentIndex();
    const int key = chip->config().textOffset;
    const int before = chip->config().durationMs;

    // Hovering shows the resize cursor.
    moveTo(centreOf(chip));
    EXPECT_EQ(qwindow()->cursor().shape(), Qt::SizeHorCursor);

    // 10 px to the right is 200 ms more; no text is selected on the way.
    const int longer = std::min(before + 200, ui::kSilenceMaxMs);
    dragChip(chip, 10, QStringLiteral("chip_mid_drag_light"));
    EXPECT_TRUE(selected().empty()) << "a press on a chip starts no text selection";
    EXPECT_TRUE(waitFor([&] {
        const ui::TranscriptSilenceMarker *now = chipAt(segment, key);
        return now && now->config().durationMs == longer && !now->pendingDurationMs();
    }, 10s)) << "the session takes " << longer << " ms";
    expectDrawnFaithfully(QStringLiteral("chip dragged longer"));

    // Back again in the dark.
    setBrightness(ui::Brightness::dark);
    chip = chipAt(segment, key);
    ASSERT_TRUE(chip);
    moveTo(centreOf(chip));
    dragChip(chip, -10, QStringLiteral("chip_mid_drag_dark"));
    EXPECT_TRUE(waitFor([&] {
        const ui::TranscriptSilenceMarker *now = chipAt(segment, key);
        return now && now->config().durationMs == longer - 200;
    }, 10s));
    expectDrawnFaithfully(QStringLiteral("chip dragged back in the dark"));
}

// The chip hands its secondary click to its paragraph as the paragraph's own
// secondary click at that point. (The session's silences are empty ranges of
// the text, so no word lies under a chip and the paragraph opens no menu
// there; the viewer suite's chips stand over a word and open it.)
TEST_F(InlineControlsInWindow, ASecondaryClickOnAChipIsHandedToItsParagraph)
{
    ASSERT_NO_FATAL_FAILURE(openEditor(ui::Brightness::light));
    ui::TranscriptSilenceMarker *chip = chipAt();
    ASSERT_TRUE(chip);
    ui::WordSelectableText *text = paragraphOf(chip);
    const int before = text->interactionCount();
    click(centreOf(chip), {}, Qt::RightButton);
    EXPECT_EQ(text->interactionCount(), before + 1);
    EXPECT_FALSE(chip->isDragging());
    EXPECT_TRUE(selected().empty());
}

} // namespace
} // namespace corvane::testing
