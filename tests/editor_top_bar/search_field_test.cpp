// The transcript search: every case-insensitive occurrence maps to the word
// that holds it; next and previous wrap; only the newest query decides what
// shows; a failing load is caught and logged.

#include "corvane/app_logger.h"
#include "editor_ui/editor/top_bar/transcript_search_field.h"
#include "editor_ui/views/text_inputs.h"
#include "overlay_fixture.h"

#include <QCoroFuture>
#include <QLineEdit>
#include <QPromise>

#include <gtest/gtest.h>

namespace corvane::testing {
namespace {

ui::TranscriptSegment paragraph(const QStringList &words, int firstStateIndex = 0, int startMs = 0)
{
    ui::TranscriptSegment s;
    for (int i = 0; i < words.size(); ++i) {
        ui::TranscriptWord w;
        w.text = words[i];
        w.stateIndex = firstStateIndex < 0 ? -1 : firstStateIndex + i;
        w.startMs = startMs + 1000 * i;
        s.words.push_back(w);
    }
    s.text = words.join(QLatin1Char(' '));
    return s;
}

TEST(TranscriptMatches, EveryOccurrenceCountsForTheWordItStartsIn)
{
    using M = ui::TranscriptSearchMatch;
    struct Case {
        QStringList words;
        QString query;
        QList<M> matches;
    };
    const Case cases[] = {
        {{"Then", "the", "other"}, "the", {{0, 0}, {0, 1}, {0, 2}}}, // "o-the-r" holds one too
        {{"aaa"}, "aa", {{0, 0}, {0, 0}}},                          // overlapping
        {{"Hello", "there"}, "o t", {{0, 0}}},                      // across the separator
        {{"Hello", "there"}, " t", {{0, 1}}},                       // trimmed to "t"
        {{"Then", "the", "other"}, "  THE ", {{0, 0}, {0, 1}, {0, 2}}},
        {{"Then", "the"}, "   ", {}},
        {{"Hello", "there"}, "xyz", {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ui::findTranscriptMatches({paragraph(c.words)}, c.query), c.matches) << c.query.toStdString();
    // A second paragraph's matches carry its index.
    EXPECT_EQ(ui::findTranscriptMatches({paragraph({"no"}), paragraph({"yes", "the"})}, "the"),
              (QList<M>{{1, 1}}));
}

class SearchFieldTest : public OverlayTest {
protected:
    void make()
    {
        ui::TranscriptSearchFieldConfig c;
        c.hintText = QStringLiteral("Search");
        c.loadSegments = [this]() -> QCoro::Task<QList<ui::TranscriptSegment>> {
            ++loads;
            if (pending) {
                const auto held = std::exchange(pending, nullptr);
                co_return co_await held->future();
            }
            if (failLoads)
                throw std::runtime_error("session closed");
            co_return segments;
        };
        c.onNavigateToStateIndex = [this](qint64 i) { navigated << i; };
        c.onSeek = [this](double s) -> QCoro::Task<void> {
            seeks << s;
            co_return;
        };
        c.onSearchChanged = [this](const QString &q, int i) { reports << QStringLiteral("%1#%2").arg(q).arg(i); };
        field = new ui::TranscriptSearchField(c, app, time());
        field->show();
        settle();
    }
    static void settle()
    {
        for (int i = 0; i < 4; ++i)
            QCoreApplication::processEvents();
    }
    void type(const QString &text)
    {
        field->field()->input()->setText(text);
        settle();
    }

    QList<ui::TranscriptSegment> segments{paragraph({"Then", "the", "other"}, 10, 2000)};
    std::shared_ptr<QPromise<QList<ui::TranscriptSegment>>> pending;
    bool failLoads = false;
    int loads = 0;
    QList<qint64> navigated;
    QList<double> seeks;
    QStringList reports;
    ui::TranscriptSearchField *field = nullptr;
};

TEST_F(SearchFieldTest, FindsThreeMatchesAndNextAndPreviousWrap)
{
    make();
    EXPECT_FALSE(field->isOpen());
    field->open();
    ASSERT_TRUE(field->field());
    type("the");
    EXPECT_EQ(field->matches().size(), 3);
    EXPECT_EQ(field->field()->config().matchCount, 3);
    EXPECT_EQ(navigated, QList<qint64>{10});
    EXPECT_EQ(seeks, QList<double>{2.01});
    for (int i = 0; i < 3; ++i)
        field->next();
    field->previous();
    EXPECT_EQ(reports, (QStringList{"the#0", "the#1", "the#2", "the#0", "the#2"}));
    EXPECT_EQ(navigated, (QList<qint64>{10, 11, 12, 10, 12}));
    EXPECT_DOUBLE_EQ(seeks.back(), 4.01);

    // A word without an engine position only moves the playhead.
    segments = {paragraph({"the", "end"}, -1, 500)};
    navigated.clear();
    type("the ");
    EXPECT_TRUE(navigated.isEmpty());
    EXPECT_DOUBLE_EQ(seeks.back(), 0.51);
    EXPECT_EQ(reports.back(), "the #0"); // the text as typed

    // Only spaces keep the last matches; clearing closes nothing but empties.
    type("   ");
    EXPECT_EQ(field->matches().size(), 1);
    EXPECT_EQ(reports.back(), "the #0");
}

TEST_F(SearchFieldTest, OnlyTheNewestQueryDecidesAndAFailingLoadIsLogged)
{
    QStringList log;
    AppLogger::setOutput([&log](const QString &line) { log << line; });
    make();
    field->open();
    // "th" waits for its paragraphs while "the" is answered at once.
    auto slow = std::make_shared<QPromise<QList<ui::TranscriptSegment>>>();
    slow->start();
    pending = slow;
    type("th");
    segments = {paragraph({"the"})};
    type("the");
    EXPECT_EQ(field->matches().size(), 1);
    // The older answer arrives last and is dropped.
    slow->addResult(QList<ui::TranscriptSegment>{paragraph({"this", "that", "then"})});
    slow->finish();
    ASSERT_TRUE(waitUntil([&] { return !slow->future().isRunning(); }));
    settle();
    EXPECT_EQ(field->matches().size(), 1);
    EXPECT_EQ(reports.back(), "the#0");

    // A failing load keeps what shows and says why in the log.
    failLoads = true;
    const QStringList before = reports;
    type("ther");
    EXPECT_EQ(field->matches().size(), 1);
    EXPECT_EQ(reports, before);
    EXPECT_TRUE(log.join('\n').contains("session closed")) << log.join('\n').toStdString();
    AppLogger::setOutput(nullptr);
}

TEST_F(SearchFieldTest, CursorMovesDoNotSearchAgainAndAnEmptyFieldClosesOnFocusLoss)
{
    make();
    field->open();
    type("the");
    field->next();
    const int started = field->searchesStarted();
    QLineEdit *input = field->field()->input();
    input->setCursorPosition(1);
    input->setSelection(0, 2);
    settle();
    EXPECT_EQ(field->searchesStarted(), started);
    EXPECT_EQ(field->currentMatchIndex(), 1);

    // With text in it the field stays open when the focus leaves.
    auto *elsewhere = new QLineEdit(app);
    elsewhere->show();
    elsewhere->setFocus();
    settle();
    EXPECT_TRUE(field->isOpen());
    // Escape empties and closes; reopening starts empty.
    input->setFocus();
    settle();
    QTest::keyClick(input, Qt::Key_Escape);
    settle();
    EXPECT_FALSE(field->isOpen());
    EXPECT_EQ(reports.back(), "#0");
    field->open();
    settle();
    EXPECT_TRUE(field->field()->text().isEmpty());
    elsewhere->setFocus();
    settle();
    EXPECT_FALSE(field->isOpen());
}

} // namespace
} // namespace corvane::testing
