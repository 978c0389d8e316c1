// The transcript as a user meets it in a real window: clicks, keys, a drag
// across paragraphs, select-all, a deletion, seeks on the timeline and a
// second of playback, each followed by the drawing invariant (the screen
// equals a full repaint, every paragraph paints as one built anew from its
// state, every word in sight holds ink).

#include "transcript_window_fixture.h"

#include <QLineEdit>
#include <QTextLayout>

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


using TranscriptWindowSelection = TranscriptWindowTest;

// The spoken words of paragraph `segment` that are not pending deletion.
QStringList spokenWordsOf(const ui::EditorTranscriptViewer &viewer, int segment)
{
    QStringList out;
    for (const ui::TranscriptWord &w : viewer.renderedSegments()[segment].words)
        if (!w.isSilence && !w.isPendingDelete)
            out << w.text;
    return out;
}

// Two clicks on one word select it (the window system delivers the second
// press as a double-click); three select the paragraph's text.
TEST_F(TranscriptWindowSelection, ADoubleClickSelectsTheWordAndATripleClickTheParagraph)
{
    ASSERT_NO_FATAL_FAILURE(openEditor());
    const std::vector<ui::TextRange> words = spokenWords(0);
    ASSERT_GE(words.size(), 4u);
    doubleClick(wordPoint(0, 2));
    EXPECT_EQ(selected(), (std::map<int, std::vector<ui::TextRange>>{{0, {words[2]}}}));
    expectDrawnFaithfully(QStringLiteral("double click"));

    // A third click in quick succession (the fixture's settle moves the
    // fake clock on; a quick pair on the real clock is what counts here).
    settle(20);
    const QPoint at = wordPoint(0, 3);
    QTest::mouseMove(qwindow(), at);
    QTest::mouseDClick(qwindow(), Qt::LeftButton, {}, at);
    QTest::mouseClick(qwindow(), Qt::LeftButton, {}, at);
    settle();
    const auto block = selected();
    ASSERT_EQ(block.count(0), 1u);
    ASSERT_EQ(block.at(0).size(), 1u);
    EXPECT_EQ(block.at(0).front().start, 0);
    EXPECT_EQ(block.at(0).front().end, int(paragraph(0)->segmentText().size()));
    expectDrawnFaithfully(QStringLiteral("triple click"));
}

// After a drag and a Shift-click, Escape leaves no highlight; a click on a
// word of the old selection only places the caret there, and Delete removes
// that word alone.
TEST_F(TranscriptWindowSelection, AClickAfterEscapeReplacesTheSelectionAndDeleteTakesOnlyTheClickedWord)
{
    ASSERT_NO_FATAL_FAILURE(openEditor());
    ASSERT_GE(wordCount(0), 6);
    drag(wordPoint(0, 1), wordPoint(0, 3));
    click(wordPoint(0, 5), Qt::ShiftModifier);
    const std::vector<ui::TextRange> words = spokenWords(0);
    ASSERT_EQ(selected().count(0), 1u);
    EXPECT_EQ(selected().at(0).front().start, words[1].start);
    EXPECT_EQ(selected().at(0).front().end, words[5].end);

    key(Qt::Key_Escape);
    EXPECT_TRUE(selected().empty()) << "Escape leaves no highlight";
    expectDrawnFaithfully(QStringLiteral("Escape after drag and Shift-click"));

    const QStringList before = spokenWordsOf(*viewer(), 0);
    const QString clicked = wordText(0, 3);
    click(wordPoint(0, 3));
    EXPECT_TRUE(selected().empty()) << "a click places the caret only";
    key(Qt::Key_Delete);
    ASSERT_TRUE(waitFor([&] { return spokenWordsOf(*viewer(), 0).size() == before.size() - 1; }, 10s))
        << spokenWordsOf(*viewer(), 0).join(' ').toStdString();
    settle();
    QStringList expected = before;
    expected.removeAt(expected.indexOf(clicked));
    EXPECT_EQ(spokenWordsOf(*viewer(), 0), expected);
    expectDrawnFaithfully(QStringLiteral("Delete after a click"));
}

// Ctrl+Z keeps the keyboard in the transcript: the undo comes back, and the
// next click and Delete act at once.
TEST_F(TranscriptWindowSelection, UndoKeepsTheKeyboardInTheTranscript)
{
    ASSERT_NO_FATAL_FAILURE(openEditor());
    const QStringList before = spokenWordsOf(*viewer(), 0);
    click(wordPoint(0, 2));
    key(Qt::Key_Delete);
    ASSERT_TRUE(waitFor([&] { return spokenWordsOf(*viewer(), 0).size() == before.size() - 1; }, 10s));
    settle();
    QWidget *focus = QApplication::focusWidget();
    ASSERT_TRUE(focus);
    key(Qt::Key_Z, Qt::ControlModifier);
    ASSERT_TRUE(waitFor([&] { return spokenWordsOf(*viewer(), 0) == before; }, 10s)) << "Ctrl+Z undoes the delete";
    settle();
    EXPECT_EQ(QApplication::focusWidget(), focus) << "the focus stays where it was";
    expectDrawnFaithfully(QStringLiteral("Ctrl+Z"));

    // Undo clears the selection and the caret; a click sets the caret again
    // and the keys act on it with no other step.
    click(wordPoint(0, 4));
    key(Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_FALSE(selected().empty()) << "Shift+Right selects from the caret";
    key(Qt::Key_Delete);
    EXPECT_TRUE(waitFor([&] { return spokenWordsOf(*viewer(), 0).size() < before.size(); }, 10s));
}

// A secondary click on a word opens the word menu for it; a click beside the
// menu closes it and keeps the selection. Correct opens the field in place of
// the word, and Escape in the field closes it keeping the selection.
TEST_F(TranscriptWindowSelection, TheWordMenuOpensOnASecondaryClickAndTheCorrectionFieldOpensAndCloses)
{
    ASSERT_NO_FATAL_FAILURE(openEditor());
    const std::vector<ui::TextRange> words = spokenWords(1);
    ASSERT_GE(words.size(), 4u);
    click(wordPoint(1, 2), {}, Qt::RightButton);
    ui::WordSelectableText *p = paragraph(1);
    ASSERT_TRUE(p);
    ASSERT_TRUE(p->isContextMenuOpen());
    EXPECT_EQ(selected(), (std::map<int, std::vector<ui::TextRange>>{{1, {words[2]}}}));
    expectDrawnFaithfully(QStringLiteral("word menu open"));

    // A click on the window's blank margin, beside the menu.
    QWidget *menu = p->contextMenuWidget();
    ASSERT_TRUE(menu);
    const QRect menuBox = toWindow(menu, QRectF(menu->rect()));
    const QPoint beside(window->width() - 8, menuBox.center().y());
    ASSERT_FALSE(menuBox.contains(beside));
    click(beside);
    EXPECT_FALSE(p->isContextMenuOpen()) << "a click beside the menu closes it";
    EXPECT_EQ(selected(), (std::map<int, std::vector<ui::TextRange>>{{1, {words[2]}}})) << "and keeps the selection";

    // The menu again; its Correct button through the window.
    click(wordPoint(1, 2), {}, Qt::RightButton);
    ASSERT_TRUE(p->isContextMenuOpen());
    QWidget *correct = nullptr;
    for (QWidget *w : p->contextMenuWidget()->findChildren<QWidget *>())
        if (w->objectName() == QStringLiteral("word_menu_correct") && w->isVisible())
            correct = w;
    ASSERT_TRUE(correct) << "the menu shows Correct";
    click(toWindow(correct, QRectF(correct->rect())).center());
    ASSERT_TRUE(p->isCorrecting());
    EXPECT_TRUE(p->textView().input().correcting) << "the field hides the played word's underline";
    QWidget *focus = QApplication::focusWidget();
    EXPECT_TRUE(qobject_cast<QLineEdit *>(focus) && p->isAncestorOf(focus)) << "the field takes the keys";
    expectDrawnFaithfully(QStringLiteral("correction field open"));
    saveShot(QStringLiteral("correction_field_light"));

    key(Qt::Key_Escape);
    EXPECT_FALSE(p->isCorrecting());
    EXPECT_EQ(selected(), (std::map<int, std::vector<ui::TextRange>>{{1, {words[2]}}})) << "Escape in the field keeps it";
    expectDrawnFaithfully(QStringLiteral("correction field closed"));

    // The field once more, in the dark.
    setBrightness(ui::Brightness::dark);
    click(wordPoint(1, 2), {}, Qt::RightButton);
    ASSERT_TRUE(p->isContextMenuOpen());
    correct = nullptr;
    for (QWidget *w : p->contextMenuWidget()->findChildren<QWidget *>())
        if (w->objectName() == QStringLiteral("word_menu_correct") && w->isVisible())
            correct = w;
    ASSERT_TRUE(correct);
    click(toWindow(correct, QRectF(correct->rect())).center());
    ASSERT_TRUE(p->isCorrecting());
    expectDrawnFaithfully(QStringLiteral("correction field open in the dark"));
    saveShot(QStringLiteral("correction_field_dark"));
    key(Qt::Key_Escape);
}

// The played word's underline (playback paused) is drawn whole under a word
// on a paragraph's last line, in light and dark.
TEST_F(TranscriptWindowSelection, ThePlayedWordsUnderlineShowsWholeOnAParagraphsLastLine)
{
    ASSERT_NO_FATAL_FAILURE(openEditor());
    // Wide enough for a paragraph's last line to hold words, not only the
    // chip of its closing silence.
    window->resize(1580, 800);
    settle();
    // The last spoken word on the last line of each of the first paragraphs.
    const auto lastLineWord = [&](int segment) {
        const ui::ParagraphTextView &view = paragraph(segment)->textView();
        const QTextLayout &layout = view.textLayout();
        const int lastTop = toWindow(&view, QRectF(0, layout.lineAt(layout.lineCount() - 1).y(), 1, 1)).top();
        for (int w = wordCount(segment) - 1; w >= 0; --w)
            if (wordBox(segment, w).top() == lastTop)
                return w;
        return -1;
    };
    for (const ui::Brightness brightness : {ui::Brightness::light, ui::Brightness::dark}) {
        setBrightness(brightness);
        for (int segment = 0; segment < 2; ++segment) {
            ASSERT_TRUE(paragraph(segment));
            const int word = lastLineWord(segment);
            ASSERT_GE(word, 0) << "paragraph " << segment << " shows a word on its last line";
            click(wordPoint(segment, word));
            key(Qt::Key_Escape);
            ui::WordSelectableText *p = paragraph(segment);
            ASSERT_TRUE(p);
            ASSERT_TRUE(waitFor([&] { return !p->textView().playedWordRenderedRanges().empty(); }, 5s))
                << "a click makes the word the played one";
            settle();

            // Rows below the word's box that the brand colour fills from end
            // to end of the word: the underline, 2 px thick.
            const QRect box = wordBox(segment, word);
            const QColor brand = ui::AppColorsContext::colors(p).brandPrimary();
            const QImage shown = screenImage();
            int rows = 0;
            for (int y = box.bottom(); y <= box.bottom() + 16; ++y) {
                int filled = 0, looked = 0;
                for (int x = box.left() + 2; x <= box.right() - 2; ++x, ++looked) {
                    const QColor c(shown.pixel(x, y));
                    filled += std::abs(c.red() - brand.red()) + std::abs(c.green() - brand.green())
                                  + std::abs(c.blue() - brand.blue()) < 24;
                }
                rows += filled == looked;
            }
            EXPECT_EQ(rows, 2) << "paragraph " << segment << ", word " << word << ", brightness " << int(brightness);
            expectDrawnFaithfully(QStringLiteral("played word on the last line of paragraph %1").arg(segment));
        }
    }
    saveShot(QStringLiteral("played_word_underline_dark"));
}

} // namespace
} // namespace corvane::testing
