/*
 * Checks the correction of selected words from the plain rules up to the session. The rule tests
 * call free functions on tables of cases and need no widget. The field and toolbar tests send real
 * key and mouse events to a widget in a shown window, and an owner struct counts the callbacks
 * that come back. The session test runs on a fake clock and follows one correction from open() to
 * submit. The last test saves pictures of the widgets in both brightnesses.
 */
#include "ui_test_util.h"

#include "fake_clock.h"

#include "editor_ui/runtime/theme_manager.h"
#include "editor_ui/selection/correction_field.h"
#include "editor_ui/selection/in_editor_copy_marker.h"
#include "editor_ui/tokens/app_colors_ext.h"

#include <QDir>
#include <QTest>

using namespace corvane::ui;
using corvane::testing::FakeClock;
using corvane::testing::FakeTimerFactory;
using namespace std::chrono_literals;

namespace {

// Comparable, so that a test can check the whole list of toasts at once: their order, their texts
// and that no other was shown.
struct Toast {
    QString title;
    QString message;
    bool operator==(const Toast &) const = default;
};

// Activates the same brand palette before each widget test, since the palette is shared state and
// the frame colours are read back.
class CorrectionFieldTest : public UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        BrandThemePalette::activate(BrandThemePalette::blue());
    }
};

TEST(CorrectionRules, InputLimitIsThreeWords)
{
    // Two separate questions: whether the new text has at most three words, and, if refused,
    // whether it grew by 2 or more characters. "one two three " to "one two three f" grows by one,
    // so it counts as typing; "" to "a b c d" grows by seven, so it counts as a paste.
    const struct {
        const char *previous;
        const char *next;
        bool accepted;
        bool pasted;
    } cases[] = {
        {"", "", true, false},
        {"one two", "one two three", true, false},
        {"one two three", "  one   two three  ", true, false}, // trimmed, runs of space split once
        {"one two three", "one two three ", true, false},
        {"one two three ", "one two three f", false, false},
        {"one two three", "one two three four five", false, true}, // a paste: 2+ characters longer
        {"", "a b c d", false, true},
        {"a b c d", "a b c de", false, false}, // from any previous text
        {"one two", "one\ttwo\nthree", true, false},
    };
    for (const auto &c : cases) {
        const CorrectionInputCheck check = checkCorrectionInput(c.previous, c.next);
        EXPECT_EQ(check.accepted, c.accepted) << c.next;
        EXPECT_EQ(check.pasted, c.pasted) << c.next;
    }
}

TEST(CorrectionRules, WordLengthAndSubmitting)
{
    const QString w45(45, QLatin1Char('a'));
    const QString w46(46, QLatin1Char('b'));
    // The error and the permission to submit are separate results: blank or unchanged text gives
    // no error, yet can't be submitted. A caller that checks only the error would let such text
    // through.
    const struct {
        QString text;
        QString original;
        std::optional<QString> error;
        bool canSubmit;
    } cases[] = {
        {w45, "word", std::nullopt, true},
        {w46, "word", QString("One word is 46 chars (max 45)."), false},
        {"ok " + w46 + " " + w46 + "c", "word", QString("One word is 46 chars (max 45)."), false}, // the first long one
        {"  word ", "word", std::nullopt, false},   // equal once trimmed
        {"word", " word  ", std::nullopt, false},
        {"   ", "word", std::nullopt, false},       // blank
        {"", "word", std::nullopt, false},
        {"Word", "word", std::nullopt, true},       // case counts
        {" new words ", "word", std::nullopt, true},
        // 23 characters outside the basic plane are 46 code units.
        {QString::fromUtf8("\xF0\x9F\x98\x80").repeated(23), "x", QString("One word is 46 chars (max 45)."), false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(correctionTextError(c.text), c.error) << c.text.toStdString();
        EXPECT_EQ(canSubmitCorrection(c.text, c.original), c.canSubmit) << c.text.toStdString();
    }
}

TEST(CorrectionRules, BlockedAllReasons)
{
    const TranscriptMenuStrings strings;
    const QString w46(46, QLatin1Char('x'));
    // The function isn't told whether regeneration is on. It looks for a fault in the text first,
    // unchanged or blank, then too long, and names regeneration when the text has none. So it
    // gives a reason even for good text and makes sense only while All is disabled.
    EXPECT_EQ(correctAllBlockedReason("new", "old", strings), "Disable audio regeneration to correct all words.");
    EXPECT_EQ(correctAllBlockedReason(" old ", "old", strings), "Type a different word to correct every occurrence.");
    EXPECT_EQ(correctAllBlockedReason("", "old", strings), "Type a different word to correct every occurrence.");
    EXPECT_EQ(correctAllBlockedReason(w46, "old", strings), "One word is 46 chars (max 45).");
}

TEST(CorrectionRules, SelectedTextLeavesPendingEditsOut)
{
    // Ranges leave out their end. The words stand at 0-3, 4-9, 10-15, 16-19 and 20-25, so {4, 15}
    // is "quick brown", and an edit at 2-6 cuts "qu" from its front.
    const QString text = QStringLiteral("the quick brown fox jumps");
    auto edit = [](int s, int e) {
        TextEdit t;
        t.range = {s, e};
        return t;
    };
    const struct {
        QList<TextEdit> edits;
        TextRange range;
        QString expected;
    } cases[] = {
        {{}, {4, 15}, "quick brown"},
        {{}, {3, 10}, " quick "}, // without edits: exactly as it stands
        {{edit(10, 16)}, {4, 19}, "quick fox"},          // "brown " pending
        {{edit(10, 16), edit(0, 4)}, {0, 19}, "quick fox"}, // unsorted edits
        {{edit(4, 19)}, {4, 19}, ""},                    // all inside an edit
        {{edit(20, 25)}, {4, 15}, "quick brown"},        // an edit outside
        {{edit(2, 6)}, {4, 15}, "ick brown"},            // overlapping the start
    };
    for (const auto &c : cases)
        EXPECT_EQ(selectedTextForCorrection(text, c.edits, c.range), c.expected) << c.expected.toStdString();
}

TEST(CorrectionRules, PastedTextIsCleaned)
{
    EXPECT_EQ(normalizeCorrectionPaste(QStringLiteral("  two \n\t  words ")), "two words");
    // Text copied inside the editor can carry a marker; pasting it here must bring in the words
    // alone.
    const QString marked = embedCopyMarker(QStringLiteral("copied words"), generateCopyId(), QStringLiteral("Show"));
    EXPECT_EQ(normalizeCorrectionPaste(marked), "copied words");
}

// A field with a recorder for its callbacks.
struct FieldOwner {
    // The callbacks capture this, so the owner has to stay where it was built. The window is shown
    // before the field asks for focus, and the field is then given the width it hints at.
    explicit FieldOwner()
    {
        window.resize(400, 120);
        CorrectionFieldConfig config;
        config.onSubmit = [this] { ++submits; };
        config.onDismiss = [this] { ++dismissals; };
        config.onLimitExceeded = [this](const QString &m) { limits << m; };
        config.onWidthChanged = [this](double w) { widths << w; };
        field = new CorrectionField(config, &window);
        field->move(10, 10);
        window.show();
        field->setFocus();
        field->resize(field->sizeHint());
    }
    QWidget window;
    CorrectionField *field = nullptr;
    int submits = 0;
    int dismissals = 0;
    QStringList limits;
    QList<double> widths;
};

TEST_F(CorrectionFieldTest, TypingStopsAtThreeWordsAndTheFieldKeepsItsText)
{
    FieldOwner o;
    // False leaves the starting text unselected with the caret at its end, so typing continues the
    // word: "x" becomes "xy", and "z" and "w" fill up the three words.
    o.field->setStartingText(QStringLiteral("x"), false);
    QTest::keyClicks(o.field, QStringLiteral("y z w"));
    EXPECT_EQ(o.field->text(), "xy z w");
    EXPECT_TRUE(o.limits.isEmpty());
    // The trailing space is still allowed, as it starts no word yet. The V after it would start a
    // fourth, so the field keeps "xy z w " and reports the limit for typing.
    QTest::keyClick(o.field, Qt::Key_Space);
    QTest::keyClick(o.field, Qt::Key_V);
    EXPECT_EQ(o.field->text(), "xy z w ");
    EXPECT_EQ(o.limits, QStringList{CorrectionLimitTexts::type()});
    EXPECT_EQ(o.field->cursorPosition(), 7);
    // The reserved width follows the text.
    ASSERT_FALSE(o.widths.isEmpty());
    // The hint is rounded up, so a fractional text width never loses its last pixel.
    EXPECT_DOUBLE_EQ(o.field->reservedWidth(), reservedCorrectionWidth("xy z w ", AppTextStyles::transcriptM()));
    EXPECT_EQ(o.field->sizeHint().width(), int(std::ceil(o.field->reservedWidth())));
}

TEST_F(CorrectionFieldTest, PasteGoesThroughTheLimitAndCollapsesSpace)
{
    FieldOwner o;
    o.field->setStartingText(QString(), false);
    o.field->pasteText(QStringLiteral("one two three four"));
    // A paste over the limit is refused as a whole, not cut down to its first three words.
    EXPECT_EQ(o.field->text(), "");
    EXPECT_EQ(o.limits, QStringList{CorrectionLimitTexts::paste()});
    o.field->pasteText(QStringLiteral("New  \n  York"));
    EXPECT_EQ(o.field->text(), "New York");
    EXPECT_EQ(o.field->cursorPosition(), 8);
    // In place of the selection.
    o.field->setSelection(0, 3);
    // The pasted text is trimmed before it replaces "New", so the space before "York" stays single
    // and the caret lands at 3, right after "Old".
    o.field->pasteText(QStringLiteral(" Old "));
    EXPECT_EQ(o.field->text(), "Old York");
    EXPECT_EQ(o.field->cursorPosition(), 3);
    // Nothing is left of a blank paste once cleaned, and the text stays as it was.
    o.field->pasteText(QStringLiteral("   "));
    EXPECT_EQ(o.field->text(), "Old York");
}

TEST_F(CorrectionFieldTest, OwnUndoAndTheKeys)
{
    FieldOwner o;
    o.field->setStartingText(QStringLiteral("teh cat"), true);
    EXPECT_EQ(o.field->selectedText(), "teh cat");
    // The starting text is selected, so the first key replaces it, and each key is a step of its
    // own: "t", "th", "the". Three undos therefore lead back to "teh cat".
    QTest::keyClicks(o.field, QStringLiteral("the"));
    EXPECT_EQ(o.field->text(), "the");
    QTest::keyClick(o.field, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(o.field->text(), "th");
    QTest::keyClick(o.field, Qt::Key_Z, Qt::ControlModifier);
    QTest::keyClick(o.field, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(o.field->text(), "teh cat");
    QTest::keyClick(o.field, Qt::Key_Z, Qt::ControlModifier); // the text before the starting text
    EXPECT_EQ(o.field->text(), "");
    // Two redos from the empty text pass "teh cat" and stop at "t".
    QTest::keyClick(o.field, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    QTest::keyClick(o.field, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(o.field->text(), "t");
    // A refused edit is no step.
    o.field->setStartingText(QStringLiteral("a b c"), false);
    // The space is accepted and the "d" refused. If the refusal were recorded, the one undo below
    // would stop at "a b c " instead of "a b c".
    QTest::keyClicks(o.field, QStringLiteral(" d"));
    EXPECT_EQ(o.field->text(), "a b c ");
    QTest::keyClick(o.field, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(o.field->text(), "a b c");

    // Select all, arrows, Enter (both), Escape.
    QTest::keyClick(o.field, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(o.field->selectedText(), "a b c");
    // Left moves on from the caret, which select all put at 5, rather than jumping to the start of
    // the selection.
    QTest::keyClick(o.field, Qt::Key_Left);
    EXPECT_EQ(o.field->cursorPosition(), 4);
    EXPECT_FALSE(o.field->hasSelectedText());
    QTest::keyClick(o.field, Qt::Key_Home);
    QTest::keyClick(o.field, Qt::Key_Right);
    EXPECT_EQ(o.field->cursorPosition(), 1);
    QTest::keyClick(o.field, Qt::Key_Return);
    QTest::keyClick(o.field, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(o.submits, 2);
    // Submitting and dismissing only call back; the field doesn't clear its text, so that is left
    // to its owner.
    QTest::keyClick(o.field, Qt::Key_Escape);
    EXPECT_EQ(o.dismissals, 1);
    EXPECT_EQ(o.field->text(), "a b c");
}

TEST_F(CorrectionFieldTest, FrameTurnsOnAnOverlongWord)
{
    FieldOwner o;
    o.field->setStartingText(QString(45, QLatin1Char('a')), false);
    EXPECT_EQ(o.field->frameColor(), AppColorsExt::dark().brandPrimary());
    // The 46th character is accepted: the field refuses by word count only, and an overlong word
    // shows in the frame's colour instead.
    QTest::keyClick(o.field, Qt::Key_A);
    EXPECT_EQ(o.field->frameColor(), QColor(0x90, 0x99, 0xE8));
}

TEST_F(CorrectionFieldTest, TheCaretIsDrawnInTheFramesColour)
{
    FieldOwner o;
    // The field has keyboard focus only while its window is active, and the caret check needs that
    // focus.
    QApplication::setActiveWindow(&o.window);
    o.field->setFocus();
    ASSERT_TRUE(o.field->hasFocus());
    // Pixels inside the frame in `colour`: the caret's column, nothing else
    // (the text is drawn in the text colour).
    const auto caretPixels = [&](const QColor &colour) {
        // The text may have changed since the last call, so the field is first fitted to it.
        o.field->resize(o.field->sizeHint());
        const QImage image = o.field->grab().toImage();
        int count = 0;
        // Skips a 2 px border, as the frame has the same colour as the caret and would be counted
        // too.
        for (int y = 2; y < image.height() - 2; ++y)
            for (int x = 2; x < image.width() - 2; ++x) {
                const QColor c = image.pixelColor(x, y);
                // Adds one for a pixel within 24 of the wanted colour in each channel, which
                // leaves room for small drawing differences.
                count += std::abs(c.red() - colour.red()) < 24 && std::abs(c.green() - colour.green()) < 24
                         && std::abs(c.blue() - colour.blue()) < 24;
            }
        return count;
    };
    o.field->setStartingText(QStringLiteral("word"), false);
    const QColor brand = o.field->frameColor();
    // Of the height - 4 rows scanned, the caret must cover at least half; its exact height isn't
    // fixed here.
    EXPECT_GE(caretPixels(brand), (o.field->height() - 4) / 2);
    o.field->setStartingText(QString(46, QLatin1Char('a')), false);
    EXPECT_GE(caretPixels(QColor(0x90, 0x99, 0xE8)), (o.field->height() - 4) / 2);
    o.field->selectAll();
    EXPECT_EQ(caretPixels(QColor(0x90, 0x99, 0xE8)), 0) << "no caret over a selection";
}

// Records what the toolbar reports. With silenceOnly the bar is built without its All button, so
// bar->allButton() is null there.
struct ToolbarOwner {
    explicit ToolbarOwner(bool silenceOnly = false)
    {
        CorrectionToolbarConfig config;
        config.silenceOnly = silenceOnly;
        config.onSubmit = [this] { ++submits; };
        config.onSubmitAll = [this] { ++all; };
        config.onClose = [this] { ++closes; };
        config.onRegenerateAudioChanged = [this](bool on) { regenerate << on; };
        config.showToast = [this](const QString &t, const QString &m) { toasts.push_back({t, m}); };
        bar = new CorrectionToolbar(config, &window);
        bar->resize(bar->sizeHint());
        window.resize(500, 80);
        window.show();
    }
    void tap(QWidget *w) { QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center()); }
    QWidget window;
    CorrectionToolbar *bar = nullptr;
    int submits = 0, all = 0, closes = 0;
    QList<bool> regenerate;
    std::vector<Toast> toasts;
};

TEST_F(CorrectionFieldTest, AllIsGatedByTheCheckBoxAndTheText)
{
    ToolbarOwner o;
    // Main needs only a text that can be submitted; All also needs regeneration off. In the first
    // row both conditions fail, and the toast names the text, not regeneration.
    const struct {
        QString text;
        bool regenerate;
        bool main;
        bool all;
        QString blocked; // the toast of a tap on a disabled All
    } cases[] = {
        {"teh", true, false, false, "Type a different word to correct every occurrence."},
        {"the", true, true, false, "Disable audio regeneration to correct all words."},
        {"the", false, true, true, ""},
        {" teh ", false, false, false, "Type a different word to correct every occurrence."},
        {QString(46, QLatin1Char('q')), false, false, false, "One word is 46 chars (max 45)."},
    };
    for (const auto &c : cases) {
        // One toolbar serves all the rows, so what the last tap left behind is cleared first.
        o.toasts.clear();
        o.all = 0;
        o.bar->refresh(c.text, "teh", c.regenerate);
        EXPECT_EQ(o.bar->mainEnabled(), c.main) << c.text.toStdString();
        EXPECT_EQ(o.bar->allEnabled(), c.all) << c.text.toStdString();
        // A disabled All still has to receive the tap, as it answers with a toast that says why it
        // is blocked.
        o.tap(o.bar->allButton());
        if (c.all) {
            EXPECT_EQ(o.all, 1);
            EXPECT_TRUE(o.toasts.empty());
        } else {
            EXPECT_EQ(o.all, 0);
            EXPECT_EQ(o.toasts, (std::vector<Toast>{{"All", c.blocked}})) << c.text.toStdString();
        }
        // The tooltip depends on the check box alone, so in the first row it differs from the
        // toast.
        EXPECT_EQ(o.bar->allButton()->toolTip(),
                  c.regenerate ? "Disable audio regeneration to correct all words." : QString());
    }

    // The check box flips the choice and All follows.
    o.bar->refresh("the", "teh", true);
    // The bar updates All by itself here; no refresh() comes between the tap and the check.
    o.tap(o.bar->regenerateBox());
    EXPECT_EQ(o.regenerate, QList<bool>{false});
    EXPECT_TRUE(o.bar->allEnabled());
    o.tap(o.bar->mainButton());
    o.tap(o.bar->closeButton());
    EXPECT_EQ(o.submits, 1);
    EXPECT_EQ(o.closes, 1);

    // A silence-only selection adds: no All.
    ToolbarOwner silence(true);
    EXPECT_EQ(silence.bar->allButton(), nullptr);
}

TEST_F(CorrectionFieldTest, TabWalksTheBarAndEnterOrSpaceActs)
{
    ToolbarOwner o;
    o.bar->refresh("the", "teh", true);
    o.bar->mainButton()->setFocus();
    QApplication::setActiveWindow(&o.window);
    QTest::keyClick(o.bar->mainButton(), Qt::Key_Return);
    EXPECT_EQ(o.submits, 1);
    // The focus widget is looked up anew for each key, since the key before may have moved it.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    // All is disabled here, with regeneration on, but remains a tab stop, so its reason can be
    // reached by keyboard too.
    EXPECT_EQ(QApplication::focusWidget(), o.bar->allButton());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), o.bar->regenerateBox());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_EQ(o.regenerate, QList<bool>{false});
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), o.bar->closeButton());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter);
    EXPECT_EQ(o.closes, 1);
}

TEST_F(CorrectionFieldTest, SessionSendsTheTrimmedTextAndThrottlesLimitToasts)
{
    FakeClock clock;
    FakeTimerFactory timers(clock);
    std::vector<std::tuple<TextRange, QString, bool>> corrected;
    std::vector<std::tuple<QString, QString, bool>> correctedAll;
    std::vector<Toast> toasts;
    int closed = 0;
    CorrectionSessionConfig config;
    config.onCorrect = [&](TextRange r, QString t, bool g) { corrected.emplace_back(r, t, g); };
    config.onCorrectAll = [&](QString o, QString t, bool g) { correctedAll.emplace_back(o, t, g); };
    config.onClosed = [&] { ++closed; };
    config.showToast = [&](const QString &t, const QString &m) { toasts.push_back({t, m}); };
    CorrectionSession session(config, {clock, timers});

    // Before open() there is no selection to correct, so a submit is refused and calls nothing
    // back.
    EXPECT_FALSE(session.submit("x")); // closed
    session.open({4, 9}, "teh");
    // Equal to the original once trimmed: the submit is refused and the session stays open for
    // another try.
    EXPECT_FALSE(session.submit(" teh "));
    EXPECT_TRUE(session.isCorrecting());
    // An accepted submit hands over the range from open(), the trimmed text and the regeneration
    // choice, which starts as true, and then closes the session.
    EXPECT_TRUE(session.submit(" the "));
    EXPECT_FALSE(session.isCorrecting());
    ASSERT_EQ(corrected.size(), 1u);
    EXPECT_EQ(corrected[0], std::make_tuple(TextRange{4, 9}, QString("the"), true));
    EXPECT_EQ(closed, 1);

    // Correcting all is possible only with regeneration off, so the choice is changed before
    // submitAll().
    session.setRegenerateAudio(false);
    session.open({0, 3}, "teh");
    EXPECT_TRUE(session.submitAll("the\t"));
    ASSERT_EQ(correctedAll.size(), 1u);
    EXPECT_EQ(correctedAll[0], std::make_tuple(QString("teh"), QString("the"), false));
    session.open({0, 3}, "teh");
    EXPECT_FALSE(session.regenerateAudio()); // kept across openings

    // After a toast, others are dropped for 4000 ms: the one at 3999 ms is lost, the one at 4000
    // ms shows. The dropped toast doesn't start the wait again, or the third would be lost as
    // well.
    session.showWordLimitToast(CorrectionLimitTexts::select());
    timers.advance(3999ms);
    session.showWordLimitToast(CorrectionLimitTexts::type());
    timers.advance(1ms);
    session.showWordLimitToast(CorrectionLimitTexts::paste());
    EXPECT_EQ(toasts, (std::vector<Toast>{{CorrectionLimitTexts::title(), CorrectionLimitTexts::select()},
                                          {CorrectionLimitTexts::title(), CorrectionLimitTexts::paste()}}));
}

TEST_F(CorrectionFieldTest, GrabsInLightAndDark)
{
    // QImage::save() doesn't create folders, so the target has to exist first.
    QDir().mkpath(QStringLiteral(CORVANE_GRAB_DIR));
    for (Brightness b : {Brightness::light, Brightness::dark}) {
        QWidget page;
        ThemeManager theme(b, BrandThemePalette::blue());
        theme.attach(&page);
        page.resize(520, 110);
        page.setAutoFillBackground(true);
        QPalette pal = page.palette();
        // Fills the page with the surface colour of the brightness under test; otherwise the
        // pictures would show the widgets on the default window colour.
        pal.setColor(QPalette::Window, AppColorsExt::forBrightness(b).surface0);
        page.setPalette(pal);
        auto *field = new CorrectionField({}, &page);
        field->move(16, 14);
        field->setStartingText(QStringLiteral("New York"), true);
        field->resize(field->sizeHint());
        auto *bad = new CorrectionField({}, &page);
        bad->move(200, 14);
        // 20 + 26 characters make one word of 46, one over the limit, so this field shows the
        // frame of an overlong word. Its width is capped at 300 so that it ends at x 500, inside
        // the 520 px page.
        bad->setStartingText(QString(46, QLatin1Char('w')).left(20) + QString(26, QLatin1Char('w')), false);
        bad->resize(std::min(bad->sizeHint().width(), 300), bad->sizeHint().height());
        CorrectionToolbarConfig config;
        config.showToast = [](const QString &, const QString &) {};
        auto *bar = new CorrectionToolbar(config, &page);
        bar->refresh("New York", "new work", true);
        bar->move(16, 60);
        bar->resize(bar->sizeHint());
        page.show();
        const QImage image = page.grab().toImage();
        const QString name = QStringLiteral("%1/correction_%2.png")
                                 .arg(CORVANE_GRAB_DIR, b == Brightness::dark ? "dark" : "light");
        ASSERT_TRUE(image.save(name)) << name.toStdString();
        // Apart from the saving, this is the one check here: the toolbar takes its colours from
        // the theme attached to the page. How the pictures look isn't compared.
        EXPECT_EQ(AppColorsContext::colors(bar).textPrimary, AppColorsExt::forBrightness(b).textPrimary);
    }
}

} // namespace
