// Copy and paste in the transcript: the clipboard text, the paste decision,
// and that copies and unit pastes report only what really happened.

#include "editor_ui/runtime/toast_presenter.h"
#include "editor_ui/selection/in_editor_copy_marker.h"
#include "editor_ui/transcript/transcript_clipboard.h"
#include "editor_ui/views/vesk_toast.h"
#include "fake_clock.h"
#include "fake_viewer_delegate.h"

#include <QApplication>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <stdexcept>

namespace corvane::testing {
namespace {

using ui::EditResult;
using ui::PasteModeKind;
using ui::SelectionMap;
using ui::TextRange;
using ui::TranscriptSegment;
using ui::TranscriptWord;

// Builds a paragraph whose text agrees with the character offsets of its words, so the ranges used
// in the tests select the words they appear to select. Words are placed by offset, not by a
// separator assumed here.
TranscriptSegment clipParagraph(int index, const QString &speaker, QList<TranscriptWord> words)
{
    TranscriptSegment s;
    s.index = index;
    s.speakerId = speaker;
    s.words = std::move(words);
    QString text;
    const auto offsets = ui::computeTranscriptCharOffsets(s.words);
    for (int i = 0; i < s.words.size(); ++i) {
        // leftJustified pads with spaces up to the word's start and leaves longer text alone. With
        // "Hello" at 0 and the next word at 6, the text grows from 5 to 6 characters before
        // "there" is appended.
        text = text.leftJustified(offsets[i].first, QLatin1Char(' '));
        text += s.words[i].text;
    }
    s.text = text;
    return s;
}

// stateIndex is the word's position in the whole transcript, not in its paragraph. The flags
// default to an ordinary word, so callers name only what differs.
TranscriptWord clipWord(const QString &text, qint64 stateIndex, bool pendingDelete = false, bool music = false,
                        bool paragraphStart = false)
{
    TranscriptWord w;
    w.text = text;
    w.stateIndex = stateIndex;
    w.isPendingDelete = pendingDelete;
    w.hasMusic = music;
    w.paragraphStart = paragraphStart;
    return w;
}

// Three paragraphs: two of Ann (the second with a paragraph block inside),
// one of Bob; a word pending deletion; music over "la la".
QList<TranscriptSegment> clipTranscript()
{
    // State indices run on from 0 to 7 across the three paragraphs, while character ranges start
    // again at 0 in each. Expectations such as "copy 0..6" or "paste over 5..6" depend on this
    // numbering, so inserting a word shifts them.
    return {
        clipParagraph(0, QStringLiteral("ann"),
                      {clipWord(QStringLiteral("Hello"), 0), clipWord(QStringLiteral("there"), 1),
                       clipWord(QStringLiteral("friend"), 2, true)}),
        clipParagraph(1, QStringLiteral("ann"),
                      {clipWord(QStringLiteral("Second"), 3), clipWord(QStringLiteral("block"), 4, false, false, true)}),
        clipParagraph(2, QStringLiteral("bob"),
                      {clipWord(QStringLiteral("la"), 5, false, true), clipWord(QStringLiteral("la"), 6, false, true),
                       clipWord(QStringLiteral("done"), 7)}),
    };
}

// Every id other than "ann" becomes Bob, which is enough for the two speakers in the sample
// transcript.
QString clipSpeaker(const TranscriptSegment &s)
{
    return s.speakerId == QStringLiteral("ann") ? QStringLiteral("Ann") : QStringLiteral("Bob");
}

// Each pair is a paragraph index and a character range within that paragraph. Repeating an index
// adds a further range to it instead of replacing the first.
SelectionMap clipSelect(std::initializer_list<std::pair<int, TextRange>> ranges)
{
    SelectionMap map;
    for (const auto &[index, range] : ranges)
        map[index].push_back(range);
    return map;
}

TEST(TranscriptClipboardText, BlocksHeadersAndCounts)
{
    const auto t = clipTranscript();
    struct Case {
        const char *name;
        SelectionMap selection;
        QString text;
    };
    // Ranges are character offsets: in paragraph 0, 0 to 11 covers "Hello there" and 6 to 18
    // covers "there friend". The last row lies beyond the end of paragraph 2 and must not leave a
    // lone "[Bob]" header.
    const Case cases[] = {
        {"one speaker, two paragraphs: one header, blocks split by an empty line",
         clipSelect({{0, {0, 11}}, {1, {0, 6}}}), QStringLiteral("[Ann]\nHello there\n\nSecond")},
        {"a word pending deletion is written like any other", clipSelect({{0, {6, 18}}}),
         QStringLiteral("[Ann]\nthere friend")},
        {"a paragraph block inside the paragraph", clipSelect({{1, {0, 14}}}), QStringLiteral("[Ann]\nSecond\n\nblock")},
        {"two speakers: two headers", clipSelect({{0, {0, 5}}, {2, {0, 2}}}),
         QStringLiteral("[Ann]\nHello\n\n[Bob]\nla")},
        {"a range over no word adds nothing", clipSelect({{2, {40, 50}}}), QString()},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ui::buildSelectionText(t, c.selection, clipSpeaker), c.text) << c.name;

    // The count leaves out words pending deletion.
    EXPECT_EQ(ui::wordCountInStateRange(t, 0, 2), 2);
    // State ranges include both ends, so 2..2 is the single word "friend", which is pending
    // deletion and counts as nothing.
    EXPECT_EQ(ui::wordCountInStateRange(t, 2, 2), 0);
    // A reversed range counts as empty.
    EXPECT_EQ(ui::wordCountInStateRange(t, 3, 2), 0);

    // State ranges and the music gate.
    EXPECT_EQ(ui::stateRangeForSelections(t, clipSelect({{0, {3, 7}}, {2, {6, 8}}})), (ui::StateRange{0, 7}));
    // No paragraph has index 9, so there is no word to take a state index from and the result is
    // empty, not a range starting at 0.
    EXPECT_FALSE(ui::stateRangeForSelections(t, clipSelect({{9, {0, 3}}})));
    // The two "la" words form one music group at characters 0 to 5. Taking 0 to 2 splits the group
    // and violates the boundary; taking all of it, or no music at all, does not.
    EXPECT_TRUE(ui::selectionViolatesMusicBoundary(t, clipSelect({{2, {0, 2}}})));
    EXPECT_FALSE(ui::selectionViolatesMusicBoundary(t, clipSelect({{2, {0, 5}}})));
    EXPECT_FALSE(ui::selectionViolatesMusicBoundary(t, clipSelect({{0, {0, 5}}})));
}

TEST(TranscriptClipboardText, QuotesStripsAndPasteModes)
{
    // 60 characters whose last space within the first 48 is at 40, or at 20.
    const QString at40 = QString(40, QLatin1Char('a')) + QLatin1Char(' ') + QString(19, QLatin1Char('b'));
    const QString at20 = QString(20, QLatin1Char('a')) + QLatin1Char(' ') + QString(39, QLatin1Char('b'));
    // The space at 40 is late enough to cut at, so the quote ends on a whole word.
    EXPECT_EQ(ui::toastQuote(at40), QLatin1Char('"') + QString(40, QLatin1Char('a')) + QStringLiteral("…\""));
    // Cutting at the space at 20 would lose too much, so the quote is cut inside the word at 48
    // characters: 20 letters a, the space and 27 letters b.
    EXPECT_EQ(ui::toastQuote(at20), QLatin1Char('"') + at20.left(48) + QStringLiteral("…\""));
    EXPECT_EQ(ui::toastQuote(QStringLiteral("  two\n words ")), QStringLiteral("\"two words\""));
    // Blank text gives an empty string, not a pair of quotes with nothing between them.
    EXPECT_EQ(ui::toastQuote(QStringLiteral("   ")), QString());
    // Speaker headers go even with spaces around them, and each run of spaces or line breaks
    // becomes one space, leaving only the words to be spoken.
    EXPECT_EQ(ui::stripClipboardFormat(QStringLiteral("[Ann]\nHello  there\n\n [Bob] \nla")),
              QStringLiteral("Hello there la"));

    const QString ours = ui::embedCopyMarker(QStringLiteral("[Ann]\nHello there"), QStringLiteral("c0ffee01"),
                                             QStringLiteral("Episode"));
    struct Case {
        const char *name;
        QString clipboard;
        QString lastCopyId;
        bool hasUnits;
        ui::PasteMode mode;
    };
    // Units are pasted only if the marker's id equals the last copy id and the buffer still holds
    // units. If either fails, the text without marker and headers is spoken instead. Five words
    // are within the cap; six are over it, but the mode still carries the text.
    const Case cases[] = {
        {"our latest copy with units", ours, QStringLiteral("c0ffee01"), true, {PasteModeKind::units, {}}},
        {"our copy but an empty buffer", ours, QStringLiteral("c0ffee01"), false,
         {PasteModeKind::inpaint, QStringLiteral("Hello there")}},
        {"an older copy of ours", ours, QStringLiteral("0badf00d"), true,
         {PasteModeKind::inpaint, QStringLiteral("Hello there")}},
        {"other text of five words", QStringLiteral("one two three four five"), QStringLiteral("c0ffee01"), true,
         {PasteModeKind::inpaint, QStringLiteral("one two three four five")}},
        {"six words", QStringLiteral("one two three four five six"), {}, false,
         {PasteModeKind::inpaintOverCap, QStringLiteral("one two three four five six")}},
        {"blank", QStringLiteral(" \n "), {}, false, {PasteModeKind::none, {}}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ui::resolvePasteMode(c.clipboard, c.lastCopyId, c.hasUnits), c.mode) << c.name;
}

// A session whose copy buffer and edits the test scripts.
class ScriptedDelegate : public FakeViewerDelegate {
public:
    // These three fields stand for the session's copy buffer. They change together, and only when
    // a copy is applied, so a failed copy leaves the previous one ready to paste.
    QString copyId;
    QString preview;
    bool units = false;
    EditResult copyResult = EditResult::applied;
    EditResult pasteResult = EditResult::applied;
    // When set, pasteInpaintAfter throws with this text; the tests use it to choose the kind of
    // failure.
    std::optional<QString> inpaintError;
    // Log of requests in the order they arrive. The fixture's delete hook writes here too, which
    // lets a test check that a copy came before the delete.
    QStringList calls;

    QString lastCopyId() const override { return copyId; }
    QString copiedTextPreview() const override { return preview; }
    bool hasCopiedUnits() const override { return units; }
    QCoro::Task<corvane::ui::SpeakerContacts> loadSpeakerContacts(Segments) override
    {
        corvane::ui::SpeakerContacts contacts;
        // Only "ann" has a contact, so a copy of Bob's words has to fall back to the label for
        // unknown speakers.
        contacts.insert(QStringLiteral("ann"), {QStringLiteral("c1"), QStringLiteral("Ann"), std::nullopt});
        co_return contacts;
    }
    QCoro::Task<EditResult> copyUnitsForStateRange(qint64 from, qint64 to, QString id, QString text) override
    {
        // Logged before the result is decided, so a refused copy still shows up as a request.
        calls << QStringLiteral("copy %1..%2").arg(from).arg(to);
        if (copyResult == EditResult::applied) {
            copyId = id;
            preview = text;
            units = true;
        }
        co_return copyResult;
    }
    QCoro::Task<EditResult> pasteCopiedUnitsAfter(std::optional<qint64> at) override
    {
        // An empty position is logged as "playhead", which tells it apart from a paste after a
        // given word.
        calls << QStringLiteral("paste after %1").arg(at ? QString::number(*at) : QStringLiteral("playhead"));
        co_return pasteResult;
    }
    QCoro::Task<EditResult> pasteCopiedUnitsReplacing(QList<qint64> indices) override
    {
        // The list must not be empty. Only its first and last index are logged.
        calls << QStringLiteral("paste over %1..%2").arg(indices.front()).arg(indices.back());
        co_return pasteResult;
    }
    QCoro::Task<void> pasteInpaintAfter(std::optional<qint64> at, QString text) override
    {
        calls << QStringLiteral("speak %1 after %2").arg(text, at ? QString::number(*at) : QStringLiteral("playhead"));
        // The function is a coroutine, so this exception is kept in the returned task and reaches
        // the caller when it awaits the task, as a real failure during speech generation would.
        if (inpaintError)
            throw std::runtime_error(inpaintError->toStdString());
        co_return;
    }
};

// Keeps the text in memory, so tests neither read nor overwrite the desktop clipboard and can
// inspect exactly what was written.
class MemoryClipboard : public ui::ClipboardText {
public:
    QString text;
    QString read() override { return text; }
    void write(const QString &t) override { text = t; }
};

class TranscriptClipboardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ui::VeskToast::resetForTesting();
        delegate.segments = clipTranscript();
        auto *layout = new QVBoxLayout(&window);
        // Gives the test window a toast presenter, which toasts() later finds through
        // ToastPresenter::current(). It runs on the fake clock, so toasts do not depend on real
        // time.
        layout->addWidget(new ui::ToastPresenterScope(new QWidget, {}, nullptr, ui::KitTime{clock, timers}));
        window.resize(800, 600);
        window.show();
        ui::TranscriptClipboardHooks hooks;
        // Reads the member at each call, so a test can turn editing off after the clipboard has
        // been built.
        hooks.editingAllowed = [this] { return editingAllowed; };
        hooks.forwardDelete = [this] {
            delegate.calls << QStringLiteral("delete");
            return true;
        };
        clipboard = std::make_unique<ui::TranscriptClipboard>(
            delegate, controller, [this] { return delegate.segments; }, QStringLiteral("Unknown speaker"),
            QStringLiteral("Episode 1"), std::move(hooks), nullptr, memory);
    }
    // Runs before the fixture's members are destroyed, so toasts are cleared while the window and
    // the clock still exist.
    void TearDown() override { ui::VeskToast::resetForTesting(); }

    // The map needs at least one range: the first range of the lowest paragraph index is passed
    // along with the whole selection.
    void select(SelectionMap map) { controller.selectAll(map, map.first().front(), map.firstKey()); }
    void settle()
    {
        // Runs the event loop at least twice, even with nothing pending, so that unexpected late
        // work can show up. It goes on while work is pending, but stops after five passes so a
        // stuck task fails the test instead of hanging it.
        for (int i = 0; i < 5 && (clipboard->pendingCount() > 0 || i < 2); ++i)
            QCoreApplication::processEvents();
    }
    QStringList toasts() const
    {
        QStringList out;
        if (auto *presenter = ui::ToastPresenter::current())
            for (const auto &item : presenter->items())
                if (auto *view = qobject_cast<ui::VeskToastView *>(presenter->viewOf(item)))
                    out << view->config().title.value_or(QString()) + QStringLiteral("|") + view->config().message;
        return out;
    }

    // Members are built in this order and destroyed in reverse: the clock must exist before the
    // timers, and both before the controller that uses them.
    FakeClock clock;
    FakeTimerFactory timers{clock};
    QWidget window;
    ScriptedDelegate delegate;
    ui::MultiSegmentSelectionController controller{ui::KitTime{clock, timers}};
    MemoryClipboard memory;
    bool editingAllowed = true;
    // Declared last so that it is destroyed first, while the delegate, controller and memory
    // clipboard it works with are still alive.
    std::unique_ptr<ui::TranscriptClipboard> clipboard;
};

TEST_F(TranscriptClipboardTest, ACopyWritesTheMarkerAndHeadersOnlyOnceTheSessionHasTheUnits)
{
    // The selection skips paragraph 1, yet the session is asked for one unbroken range, from word
    // 0 ("Hello") to word 6 (the second "la"). The text on the clipboard holds only the selected
    // words.
    select(clipSelect({{0, {0, 11}}, {2, {0, 5}}}));
    ASSERT_TRUE(clipboard->handleCopyShortcut());
    settle();
    EXPECT_EQ(delegate.calls, QStringList{QStringLiteral("copy 0..6")});
    EXPECT_EQ(ui::stripInEditorCopyMarker(memory.text),
              QStringLiteral("[Ann]\nHello there\n\n[Unknown speaker]\nla la"));
    // The id in the marker must be the one given to the session, since a later paste compares the
    // two to recognise its own copy.
    EXPECT_EQ(ui::extractCopyId(memory.text), std::optional(delegate.copyId));
    EXPECT_TRUE(memory.text.contains(QStringLiteral("Episode 1")));
    // The count runs over every word from first to last but the deleted one.
    EXPECT_EQ(toasts(), QStringList{QStringLiteral("|Copied 6 words: \"Hello there la la\"")});
    EXPECT_TRUE(clipboard->canPasteUnits());

    // A copy the session could not take leaves the clipboard with the last
    // good copy and says so; the next paste still pastes those units rather
    // than speaking the words.
    const QString before = memory.text;
    delegate.copyResult = EditResult::failed;
    select(clipSelect({{1, {0, 6}}}));
    // True means the shortcut was handled, not that the copy succeeded; the failure arrives later,
    // as a toast.
    ASSERT_TRUE(clipboard->handleCopyShortcut());
    settle();
    EXPECT_EQ(memory.text, before);
    EXPECT_TRUE(toasts().contains(QStringLiteral("Copy failed|Could not copy the selected words. Try again.")));
    EXPECT_FALSE(toasts().join(QLatin1Char('\n')).contains(QStringLiteral("Copied 1 word")));
    // The paste below is expected at the playhead and not over "Second", so the selection must be
    // gone by then.
    controller.hideContextMenu();
    delegate.calls.clear();
    ASSERT_TRUE(clipboard->handlePasteShortcut());
    settle();
    EXPECT_EQ(delegate.calls, QStringList{QStringLiteral("paste after playhead")});
}

TEST_F(TranscriptClipboardTest, PasteSaysPastedOnlyAfterTheSessionPasted)
{
    select(clipSelect({{0, {0, 11}}}));
    clipboard->handleCopyShortcut();
    settle();
    controller.hideContextMenu();
    // Removes the toast left by the copy, so the rows below see only what the paste reports.
    ui::VeskToast::resetForTesting();

    struct Case {
        const char *name;
        EditResult result;
        QString toast;
    };
    const Case cases[] = {
        {"applied", EditResult::applied, QStringLiteral("|Pasted \"Hello there\"")},
        {"failed", EditResult::failed, QStringLiteral("Paste failed|Could not paste the copied words")},
        {"nothing in the buffer", EditResult::nothingToDo, QStringLiteral("|Nothing to paste")},
    };
    for (const Case &c : cases) {
        // toasts() is compared as a whole list, so the previous row's toast has to go first.
        if (auto *presenter = ui::ToastPresenter::current())
            presenter->dismissAll(false);
        delegate.pasteResult = c.result;
        ASSERT_TRUE(clipboard->handlePasteShortcut()) << c.name;
        settle();
        EXPECT_EQ(toasts(), QStringList{c.toast}) << c.name;
    }

    // With a selection the units replace it.
    delegate.calls.clear();
    // The last row left the result at nothingToDo.
    delegate.pasteResult = EditResult::applied;
    select(clipSelect({{2, {0, 5}}}));
    clipboard->handlePasteShortcut();
    settle();
    EXPECT_EQ(delegate.calls, QStringList{QStringLiteral("paste over 5..6")});
}

TEST_F(TranscriptClipboardTest, OtherClipboardTextIsSpokenOrRefused)
{
    struct Case {
        const char *name;
        QString clipboard;
        std::optional<QString> error;
        QStringList calls;
        QStringList toasts;
    };
    // No units are copied in this test, so every text takes the spoken route. Too many words or
    // blank text stop before the session is called. Of the errors, offline gets its own advice, a
    // cancellation stays silent, and any other text gives the general failure toast.
    const Case cases[] = {
        {"five words are spoken at the playhead", QStringLiteral("one two three four five"), std::nullopt,
         {QStringLiteral("speak one two three four five after playhead")}, {}},
        {"six words", QStringLiteral("one two three four five six"), std::nullopt, {},
         {QStringLiteral("Paste too long|You can paste up to 5 words via TTS")}},
        {"nothing", QStringLiteral("  "), std::nullopt, {}, {QStringLiteral("|Nothing to paste")}},
        {"offline", QStringLiteral("hi"), QStringLiteral("TTS_OFFLINE: no network"),
         {QStringLiteral("speak hi after playhead")},
         {QStringLiteral("You're offline|Voice correction needs an internet connection. Reconnect and try again.")}},
        {"cancelled", QStringLiteral("hi"), QStringLiteral("TTS_CANCELLED"), {QStringLiteral("speak hi after playhead")},
         {}},
        {"failed", QStringLiteral("hi"), QStringLiteral("engine said no"), {QStringLiteral("speak hi after playhead")},
         {QStringLiteral("Inpaint paste failed|Could not generate spoken audio for the pasted text")}},
    };
    for (const Case &c : cases) {
        if (auto *presenter = ui::ToastPresenter::current())
            presenter->dismissAll(false);
        ui::VeskToast::resetForTesting();
        delegate.calls.clear();
        delegate.inpaintError = c.error;
        memory.text = c.clipboard;
        ASSERT_TRUE(clipboard->handlePasteShortcut()) << c.name;
        settle();
        EXPECT_EQ(delegate.calls, c.calls) << c.name;
        EXPECT_EQ(toasts(), c.toasts) << c.name;
    }

    // In View changes neither paste nor cut acts.
    editingAllowed = false;
    delegate.calls.clear();
    // The clipboard still holds "hi" from the last row, which would otherwise be spoken, so the
    // refusal comes from the editing check and not from a lack of text.
    select(clipSelect({{0, {0, 5}}}));
    EXPECT_FALSE(clipboard->handlePasteShortcut());
    EXPECT_FALSE(clipboard->handleCutShortcut());
    settle();
    EXPECT_TRUE(delegate.calls.isEmpty());
}

TEST_F(TranscriptClipboardTest, CutCopiesThenDeletesAndMusicRefuses)
{
    select(clipSelect({{1, {0, 6}}}));
    ASSERT_TRUE(clipboard->handleCutShortcut());
    settle();
    // One shared log proves the order: the word "Second", state index 3, is copied before the
    // delete is sent.
    EXPECT_EQ(delegate.calls, (QStringList{QStringLiteral("copy 3..3"), QStringLiteral("delete")}));

    // A music group cut in half refuses with the music toast and sends nothing.
    delegate.calls.clear();
    select(clipSelect({{2, {0, 2}}}));
    // Unlike a copy that fails in the session, this one returns false, because it is turned down
    // before any request is made.
    EXPECT_FALSE(clipboard->handleCopyShortcut());
    EXPECT_FALSE(clipboard->handleCutShortcut());
    settle();
    EXPECT_TRUE(delegate.calls.isEmpty());
    EXPECT_TRUE(toasts().contains(QStringLiteral(
        "Background music in selection|Right-click the music to Separate music & speech, then try again.")));
}

} // namespace
} // namespace corvane::testing
