// The transcript as a user meets it in a real window: clicks, keys, a drag
// across paragraphs, select-all, a deletion, seeks on the timeline and a
// second of playback, each followed by the drawing invariant (the screen
// equals a full repaint, every paragraph paints as one built anew from its
// state, every word in sight holds ink).

#include "transcript_window_fixture.h"

#include <tuple>

namespace corvane::testing {
namespace {

using TranscriptWindowWalk = TranscriptWindowTest;

// One user's walk through the transcript; the drawing is checked after every
// step, in light and then in dark.
TEST_F(TranscriptWindowWalk, TheTranscriptDrawsWhatItHoldsAfterEveryStep)
{
    ASSERT_NO_FATAL_FAILURE(openEditor(ui::Brightness::light));
    ASSERT_GE(wordCount(0), 6);
    ASSERT_GE(wordCount(1), 6);
    expectDrawnFaithfully(QStringLiteral("opened"));

    // A click on a word.
    click(wordPoint(0, 2));
    expectDrawnFaithfully(QStringLiteral("click on the third word"));

    // The caret walks right and left; Shift extends the selection. (Where a
    // silence chip stands between words the caret stops at the chip today,
    // so these steps check the drawing only.)
    for (const auto &[k, modifiers, name] :
         {std::tuple{Qt::Key_Right, Qt::KeyboardModifiers{}, "Right"}, std::tuple{Qt::Key_Right, Qt::KeyboardModifiers{}, "Right"},
          std::tuple{Qt::Key_Left, Qt::KeyboardModifiers{}, "Left"},
          std::tuple{Qt::Key_Right, Qt::KeyboardModifiers{Qt::ShiftModifier}, "Shift+Right"},
          std::tuple{Qt::Key_Right, Qt::KeyboardModifiers{Qt::ShiftModifier}, "Shift+Right"},
          std::tuple{Qt::Key_Left, Qt::KeyboardModifiers{Qt::ShiftModifier}, "Shift+Left"}}) {
        key(k, modifiers);
        expectDrawnFaithfully(QString::fromLatin1(name));
    }

    // A drag from the second word of the first paragraph to the third of the
    // second selects across both.
    drag(wordPoint(0, 1), wordPoint(1, 2));
    const auto across = selected();
    EXPECT_TRUE(across.count(0) && across.count(1)) << "the drag selects in both paragraphs";
    expectDrawnFaithfully(QStringLiteral("drag across two paragraphs"));
    saveShot(QStringLiteral("drag_selection_light"));

    // Everything.
    key(Qt::Key_A, Qt::ControlModifier);
    EXPECT_GE(selected().size(), 3u) << "Ctrl+A selects every paragraph";
    expectDrawnFaithfully(QStringLiteral("Ctrl+A"));

    // One word selected by a drag over it, then deleted.
    const QRect word = wordBox(1, 3);
    drag(QPoint(word.left() + 2, word.center().y()), QPoint(word.right() - 2, word.center().y()), 4);
    ASSERT_EQ(selected().size(), 1u) << "a drag over one word selects it";
    expectDrawnFaithfully(QStringLiteral("a word selected"));
    const QString deleted = wordText(1, 3);
    const auto spokenIn = [&](int segment) {
        QStringList out;
        for (const ui::TranscriptWord &w : viewer()->renderedSegments()[segment].words)
            if (!w.isSilence && !w.isPendingDelete)
                out << w.text;
        return out;
    };
    ASSERT_TRUE(spokenIn(1).contains(deleted));
    key(Qt::Key_Delete);
    EXPECT_TRUE(waitFor([&] { return !spokenIn(1).contains(deleted) && paragraph(1); }, 10s))
        << "Delete takes \"" << deleted.toStdString() << "\" out: " << spokenIn(1).join(' ').toStdString();
    settle();
    expectDrawnFaithfully(QStringLiteral("Delete"));

    // Seeks on the timeline's ruler: the played word moves between paragraphs.
    ui::VideoTimeline *timeline = timelineView();
    ASSERT_TRUE(timeline);
    for (const auto &[segment, spoken] : {std::pair{1, 2}, std::pair{2, 5}, std::pair{0, 1}}) {
        std::vector<ui::TranscriptWord> words;
        for (const ui::TranscriptWord &w : viewer()->renderedSegments()[segment].words)
            if (!w.isSilence)
                words.push_back(w);
        ASSERT_LT(spoken, int(words.size()));
        const ui::TranscriptWord target = words[size_t(spoken)];
        const double seconds = (target.startMs + target.endMs) / 2000.0;
        const double x = timeline->timeToContentX(seconds) - timeline->scrollOffset();
        click(timeline->mapTo(window.get(), QPoint(qRound(x), 8)));
        EXPECT_TRUE(waitFor([&] { return std::abs(session->state().currentPosition - seconds) < 0.1; }, 5s))
            << "seek to " << seconds << " s (" << target.text.toStdString() << "), at "
            << session->state().currentPosition;
        settle();
        expectDrawnFaithfully(QStringLiteral("seek into \"%1\"").arg(target.text));
    }

    // A second of playback on the fake clock, checked every 200 ms.
    click(wordPoint(0, 0));
    key(Qt::Key_Escape);
    const double from = session->state().currentPosition;
    key(Qt::Key_Space);
    EXPECT_TRUE(waitFor([&] { return session->state().isPlaying; }, 5s)) << "Space plays";
    for (int tick = 1; tick <= 5; ++tick) {
        settle(4);
        expectDrawnFaithfully(QStringLiteral("playing, %1 ms").arg(tick * 200));
    }
    key(Qt::Key_Space);
    EXPECT_TRUE(waitFor([&] { return !session->state().isPlaying; }, 5s)) << "Space pauses";
    EXPECT_GT(session->state().currentPosition, from + 0.5) << "a second of playback moves the position";
    settle();
    expectDrawnFaithfully(QStringLiteral("paused after playing"));

    // The theme changes under a selection; then a drag in the dark.
    click(wordPoint(0, 4));
    setBrightness(ui::Brightness::dark);
    expectDrawnFaithfully(QStringLiteral("dark theme"));
    drag(wordPoint(0, 1), wordPoint(1, 2));
    expectDrawnFaithfully(QStringLiteral("drag in the dark"));
    saveShot(QStringLiteral("drag_selection_dark"));
}

} // namespace
} // namespace corvane::testing
