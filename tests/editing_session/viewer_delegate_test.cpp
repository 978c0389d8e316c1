// The transcript viewer's delegate over a real editing session: which change
// streams each snapshot raises and in what order, the reads, and the
// paragraphs as the viewer gets them.

#include "app/bridge/vesk_editor_engine_handle.h"
#include "app/state/recording/editor_handle_delegate.h"
#include "app/state/recording/session_speakers.h"
#include "app/state/recording/viewer_segments.h"
#include "editing_fixture.h"
#include "editor_ui/tokens/brand_theme_palette.h"
#include "editor_ui/transcript/transcript_viewer.h"
#include "app/state/recording/session_compositions.h"
#include "app/state/recording/session_corrections.h"
#include "app/state/recording/session_edits.h"
#include "app/state/recording/session_playback.h"

#include <QCoreApplication>
#include <QFile>

namespace corvane::testing {
namespace {

QString text(const std::optional<ui::UndoRedoEventType> &e)
{
    return !e ? QStringLiteral("none") : *e == ui::UndoRedoEventType::undo ? QStringLiteral("undo") : QStringLiteral("redo");
}

QString text(const std::optional<qint64> &v)
{
    return v ? QString::number(*v) : QStringLiteral("none");
}

QString text(const std::optional<quint64> &v)
{
    return v ? QString::number(*v) : QStringLiteral("none");
}

// Field for field, every segment and word.
void expectSameSegments(const QList<ui::TranscriptSegment> &got, const QList<ui::TranscriptSegment> &want)
{
    ASSERT_EQ(got.size(), want.size());
    for (qsizetype i = 0; i < got.size(); ++i) {
        const ui::TranscriptSegment &a = got[i], &b = want[i];
        EXPECT_TRUE(a.index == b.index && a.startMs == b.startMs && a.endMs == b.endMs && a.text == b.text
                    && a.speakerId == b.speakerId && a.isImported == b.isImported
                    && a.importFilename == b.importFilename && a.isMusicLocked == b.isMusicLocked)
            << "segment " << i << ": " << a.text.toStdString() << " / " << b.text.toStdString();
        ASSERT_EQ(a.words.size(), b.words.size()) << "segment " << i;
        for (qsizetype j = 0; j < a.words.size(); ++j) {
            const ui::TranscriptWord &x = a.words[j], &y = b.words[j];
            EXPECT_TRUE(x.text == y.text && x.stateIndex == y.stateIndex && x.startMs == y.startMs
                        && x.endMs == y.endMs && x.paragraphStart == y.paragraphStart
                        && x.isPendingInsert == y.isPendingInsert && x.isPendingDelete == y.isPendingDelete
                        && x.hasMusic == y.hasMusic && x.unitId == y.unitId && x.groupId == y.groupId
                        && x.isProcessing == y.isProcessing && x.topic == y.topic && x.isSilence == y.isSilence
                        && x.silenceDurationMs == y.silenceDurationMs && qFuzzyCompare(1 + x.gainDb, 1 + y.gainDb)
                        && x.variantGroupId == y.variantGroupId)
                << "segment " << i << " word " << j << ": " << x.text.toStdString() << " / " << y.text.toStdString();
        }
    }
}

// One paragraph of the given words as the session reads it: unit ids from
// 100, state indices from `firstIndex`.
EditorSegment paragraph(int index, const std::vector<std::string> &texts, qint64 firstIndex)
{
    EditorSegment s;
    s.index = index;
    s.speakerId = QStringLiteral("s%1").arg(index % 2);
    s.startMs = index * 1000;
    s.endMs = s.startMs + 900;
    for (size_t i = 0; i < texts.size(); ++i) {
        engine::ApiWordEntry w;
        w.stateIndex = firstIndex + qint64(i);
        w.unitId = uint64_t(100 * index + i);
        w.startMs = s.startMs + 50 * int64_t(i);
        w.endMs = w.startMs + 40;
        s.words.append(w, texts[i]);
    }
    return s;
}

// A conversion that follows another hands on only what still holds: each
// change below, made to the middle one of three paragraphs, shows in the
// result exactly as a conversion from scratch shows it.
TEST(ViewerSegmentConverter, EveryChangeToAWordShowsAsAConversionFromScratchShowsIt)
{
    const std::vector<EditorSegment> before = [] {
        std::vector<EditorSegment> s;
        s.push_back(paragraph(0, {"so", "we", "started"}, 0));
        s.push_back(paragraph(1, {"the", "caf\xc3\xa9", "show", "\xe2\x80\x94"}, 3));
        s.push_back(paragraph(2, {"with", "a", "recap"}, 7));
        return s;
    }();
    const auto word = [](std::vector<EditorSegment> &s, size_t i) -> engine::ApiWordEntry & { return s[1].words[i]; };
    const auto retext = [](std::vector<EditorSegment> &s, size_t i, std::string text, std::optional<std::string> topic) {
        engine::ApiWordList words;
        for (size_t j = 0; j < s[1].words.size(); ++j) {
            const engine::ApiWordEntry &w = s[1].words[j];
            if (j == i)
                words.append(w, text, topic ? std::optional<std::string_view>(*topic) : std::nullopt);
            else
                words.push_back(w);
        }
        s[1].words = std::move(words);
    };
    // What a deletion ahead of them does to the paragraphs from the middle on.
    const auto shift = [](std::vector<EditorSegment> &s) {
        for (size_t p = 1; p < s.size(); ++p)
            for (auto &w : s[p].words) {
                w.stateIndex -= 1;
                w.startMs -= 50;
                w.endMs -= 50;
            }
    };
    struct Case {
        const char *name;
        std::function<void(std::vector<EditorSegment> &)> change;
    };
    const std::vector<Case> cases = {
        {"nothing", [](auto &) {}},
        {"an ASCII text", [&](auto &s) { retext(s, 2, "shoe", std::nullopt); }},
        {"a text grown by one letter", [&](auto &s) { retext(s, 2, "shows", std::nullopt); }},
        {"a non-ASCII text to another", [&](auto &s) { retext(s, 1, "caf\xc3\xa8", std::nullopt); }},
        {"a non-ASCII text to ASCII of as many bytes", [&](auto &s) { retext(s, 3, "---", std::nullopt); }},
        {"a topic given", [&](auto &s) { retext(s, 0, "the", std::string("Intro")); }},
        {"the start", [&](auto &s) { word(s, 2).startMs += 1; }},
        {"the end", [&](auto &s) { word(s, 2).endMs += 1; }},
        {"a paragraph start", [&](auto &s) { word(s, 2).paragraphStart = true; }},
        {"pending insertion", [&](auto &s) { word(s, 2).isPendingInsert = true; }},
        {"pending deletion", [&](auto &s) { word(s, 2).isPendingDelete = true; }},
        {"music", [&](auto &s) { word(s, 2).hasMusic = true; }},
        {"the unit", [&](auto &s) { word(s, 2).unitId = 999; }},
        {"the group", [&](auto &s) { word(s, 2).groupId = 7; }},
        {"processing", [&](auto &s) { word(s, 2).isProcessing = true; }},
        {"a silence", [&](auto &s) { word(s, 2).isSilence = true; }},
        {"the silence's length", [&](auto &s) { word(s, 2).silenceDurationMs = 300; }},
        {"the gain", [&](auto &s) { word(s, 2).gainDb = -3.5f; }},
        {"the take group", [&](auto &s) { word(s, 2).variantGroupId = 9; }},
        {"the state indices from here on", [&](auto &s) {
             for (size_t p = 1; p < s.size(); ++p)
                 for (auto &w : s[p].words)
                     w.stateIndex -= 1;
         }},
        {"the first word's start", [&](auto &s) { word(s, 0).startMs += 1; }},
        {"the places from here on, and a text after the first word", [&](auto &s) {
             shift(s);
             retext(s, 2, "shoe", std::nullopt);
         }},
        {"the places from here on, and the last word's deletion", [&](auto &s) {
             shift(s);
             word(s, 3).isPendingDelete = true;
         }},
        {"a word gone", [&](auto &s) {
             engine::ApiWordList words;
             for (size_t j = 0; j + 1 < s[1].words.size(); ++j)
                 words.push_back(s[1].words[j]);
             s[1].words = std::move(words);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<EditorSegment> after = before;
        c.change(after);
        ViewerSegmentConverter converter;
        const QList<ui::TranscriptSegment> first = converter.convert(before);
        expectSameSegments(first, transcriptSegmentsFrom(before));
        const QList<ui::TranscriptSegment> second = converter.convert(after);
        expectSameSegments(second, transcriptSegmentsFrom(after));
        // The first paragraph did not change: its words are handed on.
        EXPECT_EQ(second[0].words.constData(), first[0].words.constData());
    }
}

// Words of the second of four paragraphs deleted and restored, over and
// over, each time as the change the session reads: one word, then a second,
// then one back, and so on, so that the paragraphs after them move by one
// amount and then another, or back to where they stood two results before.
// Every result equals a conversion from scratch, and a result still held is
// never written to, however much of it is held. When nothing holds the
// result before the last one, the paragraphs after the words are made in
// its word lists rather than in copies.
TEST(ViewerSegmentConverter, EditsAndUndosAppliedOverAndOverLeaveEveryHeldResultAsItWas)
{
    const std::vector<EditorSegment> whole = [] {
        std::vector<EditorSegment> s;
        for (int p = 0; p < 4; ++p)
            s.push_back(paragraph(p, {"so", "we", "started", "the", "show"}, 5 * p));
        return s;
    }();
    // Words 1 to `gone` of paragraph 1 gone: the words after them move back
    // one state index and 50 ms for each.
    const auto without = [&](int gone) {
        std::vector<EditorSegment> s = whole;
        engine::ApiWordList words;
        for (size_t j = 0; j < s[1].words.size(); ++j)
            if (j == 0 || j > size_t(gone)) {
                engine::ApiWordEntry &w = words.push_back(s[1].words[j]);
                if (j > 0) {
                    w.stateIndex -= gone;
                    w.startMs -= 50 * gone;
                    w.endMs -= 50 * gone;
                }
            }
        s[1].words = std::move(words);
        for (size_t p = 2; p < s.size(); ++p) {
            s[p].startMs -= 50 * gone;
            s[p].endMs -= 50 * gone;
            for (auto &w : s[p].words) {
                w.stateIndex -= gone;
                w.startMs -= 50 * gone;
                w.endMs -= 50 * gone;
            }
        }
        return s;
    };
    const std::vector<EditorSegment> reads[] = {whole, without(1), without(2)}; // by the words gone
    // The change to the read with `to` words gone from one with `from` gone:
    // paragraph 1 sent, the two after it moved.
    const auto changeTo = [&](int to, int from) {
        SpeakerSegmentsChange c;
        c.firstIndex = 1;
        c.count = int(reads[to].size());
        c.segments = {reads[to][1]};
        c.laterIndexShift = from - to;
        for (size_t p = 2; p < reads[to].size(); ++p) {
            c.laterFirstUnitIds.push_back(reads[to][p].words.front().unitId);
            c.laterStartsMs.push_back(reads[to][p].words.front().startMs);
        }
        return c;
    };
    // The words gone at each step, from none: every step moves the later
    // paragraphs; some steps move them back to where they stood two results
    // before, others on by a new amount.
    const int steps[] = {1, 0, 1, 2, 1, 2, 0, 2, 1, 0};
    struct Case {
        const char *name;
        bool holdResults;        // every result kept to the end
        bool holdOneParagraph;   // paragraph 2's words of every result kept to the end
        bool release;            // the converter told to free what it set aside
        bool listsHandedOn;      // paragraph 3 made in the list of two results before
    };
    const Case cases[] = {
        {"nothing held", false, false, true, true},
        {"nothing held, nothing released", false, false, false, true},
        {"every result held", true, false, true, false},
        {"one paragraph of every result held", false, true, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ViewerSegmentConverter converter;
        std::vector<QList<ui::TranscriptSegment>> held;
        std::vector<QList<ui::TranscriptWord>> heldWords;
        std::vector<int> heldReads, heldWordsReads;
        QList<ui::TranscriptSegment> shown = converter.convert(whole);
        int shownGone = 0;
        expectSameSegments(shown, transcriptSegmentsFrom(whole));
        std::vector<const ui::TranscriptWord *> lastWords; // paragraph 3's list of each result
        for (const int gone : steps) {
            SCOPED_TRACE(lastWords.size());
            if (c.holdResults) {
                held.push_back(shown);
                heldReads.push_back(shownGone);
            }
            if (c.holdOneParagraph) {
                heldWords.push_back(shown[2].words);
                heldWordsReads.push_back(shownGone);
            }
            shown = {};
            if (c.release)
                converter.releaseRetired();
            const std::optional<QList<ui::TranscriptSegment>> made = converter.apply(changeTo(gone, shownGone));
            ASSERT_TRUE(made);
            expectSameSegments(*made, transcriptSegmentsFrom(reads[gone]));
            shown = *made;
            shownGone = gone;
            lastWords.push_back(shown[3].words.constData());
        }
        for (size_t step = 2; step < lastWords.size(); ++step)
            EXPECT_EQ(lastWords[step] == lastWords[step - 2], c.listsHandedOn) << "step " << step;
        for (size_t i = 0; i < held.size(); ++i)
            expectSameSegments(held[i], transcriptSegmentsFrom(reads[heldReads[i]]));
        for (size_t i = 0; i < heldWords.size(); ++i) {
            const QList<ui::TranscriptSegment> one = transcriptSegmentsFrom(reads[heldWordsReads[i]]).mid(2, 1);
            QList<ui::TranscriptSegment> got = one;
            got[0].words = heldWords[i];
            expectSameSegments(got, one);
        }
    }
}

// After a conversion from scratch, a spare made of the result stands in for
// the result before it: the first edit writes the later paragraphs' places
// into the spare's own word lists instead of copying each one, and shows
// what a conversion from scratch shows. A spare made before another result
// came, or one that shares the result's lists, is not taken.
TEST(ViewerSegmentConverter, ASpareMadeAfterAWholeReadTakesTheFirstEditsMovedParagraphs)
{
    std::vector<EditorSegment> whole;
    for (int p = 0; p < 4; ++p)
        whole.push_back(paragraph(p, {"so", "we", "started", "the", "show"}, 5 * p));
    // Word 1 of paragraph 1 gone: every later word one index and 50 ms back.
    std::vector<EditorSegment> edited = whole;
    {
        engine::ApiWordList words;
        for (size_t j = 0; j < whole[1].words.size(); ++j)
            if (j != 1) {
                engine::ApiWordEntry &w = words.push_back(whole[1].words[j]);
                if (j > 1) {
                    w.stateIndex -= 1;
                    w.startMs -= 50;
                    w.endMs -= 50;
                }
            }
        edited[1].words = std::move(words);
        for (size_t p = 2; p < edited.size(); ++p) {
            edited[p].startMs -= 50;
            edited[p].endMs -= 50;
            for (auto &w : edited[p].words) {
                w.stateIndex -= 1;
                w.startMs -= 50;
                w.endMs -= 50;
            }
        }
    }
    SpeakerSegmentsChange change;
    change.firstIndex = 1;
    change.count = int(edited.size());
    change.segments = {edited[1]};
    change.laterIndexShift = -1;
    for (size_t p = 2; p < edited.size(); ++p) {
        change.laterFirstUnitIds.push_back(edited[p].words.front().unitId);
        change.laterStartsMs.push_back(edited[p].words.front().startMs);
    }

    {
        SCOPED_TRACE("spare taken");
        ViewerSegmentConverter converter;
        const QList<ui::TranscriptSegment> shown = converter.convert(whole); // held, as the viewer holds it
        QList<ui::TranscriptSegment> spare = ViewerSegmentConverter::ownedCopy(converter.lastResult());
        const ui::TranscriptWord *spareWords = spare[3].words.constData();
        ASSERT_TRUE(converter.adoptSpare(converter.resultSerial(), std::move(spare)));
        const std::optional<QList<ui::TranscriptSegment>> made = converter.apply(change);
        ASSERT_TRUE(made);
        expectSameSegments(*made, transcriptSegmentsFrom(edited));
        EXPECT_EQ((*made)[3].words.constData(), spareWords); // written in place, not copied
        expectSameSegments(shown, transcriptSegmentsFrom(whole)); // what was shown is untouched
    }
    {
        SCOPED_TRACE("no spare");
        ViewerSegmentConverter converter;
        const QList<ui::TranscriptSegment> shown = converter.convert(whole);
        const std::optional<QList<ui::TranscriptSegment>> made = converter.apply(change);
        ASSERT_TRUE(made);
        expectSameSegments(*made, transcriptSegmentsFrom(edited));
        expectSameSegments(shown, transcriptSegmentsFrom(whole));
    }
    {
        SCOPED_TRACE("refused");
        ViewerSegmentConverter converter;
        const QList<ui::TranscriptSegment> first = converter.convert(whole);
        const quint64 serial = converter.resultSerial();
        QList<ui::TranscriptSegment> late = ViewerSegmentConverter::ownedCopy(first);
        EXPECT_FALSE(converter.adoptSpare(serial, converter.lastResult())); // shares the result's lists
        const QList<ui::TranscriptSegment> second = converter.convert(whole);
        EXPECT_FALSE(converter.adoptSpare(serial, std::move(late))); // made before the newer result
        const std::optional<QList<ui::TranscriptSegment>> made = converter.apply(change);
        ASSERT_TRUE(made);
        expectSameSegments(*made, transcriptSegmentsFrom(edited));
        expectSameSegments(first, transcriptSegmentsFrom(whole));
        expectSameSegments(second, transcriptSegmentsFrom(whole));
    }
}

class ViewerDelegateTest : public EditingSessionTest {
protected:
    void SetUp() override
    {
        EditingSessionTest::SetUp();
        ui::ViewerDelegateInputs inputs;
        inputs.speakerContactsChanged = m_contacts.stream();
        inputs.speakerColor = [](const std::optional<QString> &id, const std::optional<ui::SpeakerContact> &) {
            return id ? QColor(Qt::red) : QColor(Qt::gray);
        };
        inputs.loadSpeakerContacts = [this](QStringList ids) -> QCoro::Task<ui::SpeakerContacts> {
            m_loaderCalls << ids;
            ui::SpeakerContacts out;
            for (const auto &id : ids)
                out.insert(id, ui::SpeakerContact{id + "-contact", "Name " + id, std::nullopt});
            co_return out;
        };
        inputs.onOpenWordTiming = [this](qint64 index) -> QCoro::Task<void> {
            m_wordTiming << index;
            co_return;
        };
        m_link = std::make_unique<EditingSessionLinkImpl>(*m_session);
        m_delegate = m_link->createViewerDelegate(std::move(inputs));
        listenToAll();
    }
    void TearDown() override
    {
        m_delegate.reset();
        EditingSessionTest::TearDown();
    }

    void listenToAll()
    {
        auto &d = *m_delegate;
        auto log = [this](QString line) { m_events << line; };
        m_subs.push_back(d.onDataChanged().listen(&m_context, [log](const auto &e) { log("data:" + text(e)); }));
        m_subs.push_back(d.onSeekEvent().listen(&m_context, [log](const ui::SeekEvent &e) {
            log(QStringLiteral("seek:%1@%2").arg(e.position).arg(text(e.stateIndex)));
        }));
        m_subs.push_back(d.onPlaybackTick().listen(&m_context, [log](const ui::PlaybackTick &e) {
            log(QStringLiteral("tick:%1@%2").arg(e.isPlaying).arg(text(e.stateIndex)));
        }));
        m_subs.push_back(d.onSpeakerLinksChanged().listen(&m_context, [log](const NoValue &) { log("links"); }));
        m_subs.push_back(d.onPendingImportReady().listen(&m_context, [log](const NoValue &) { log("import"); }));
        m_subs.push_back(d.onSelectedGroupChanged().listen(&m_context, [log](const auto &g) { log("group:" + text(g)); }));
        m_subs.push_back(d.onTopicScroll().listen(&m_context, [log](const ui::TopicScrollRequest &e) {
            log(QStringLiteral("topic:%1/%2").arg(e.segmentIndex).arg(e.charOffset ? *e.charOffset : -1));
        }));
        m_subs.push_back(d.onPreviewsChanged().listen(&m_context, [log](const NoValue &) { log("previews"); }));
        m_subs.push_back(d.onCopyBufferChanged().listen(&m_context, [log](const NoValue &) { log("copy"); }));
    }

    // Delivers what the streams queued and hands it over.
    QStringList takeEvents()
    {
        QCoreApplication::processEvents();
        return std::exchange(m_events, {});
    }
    void emitChanges(const TranscriptEditChanges &c) { m_session->emitSnapshot(state().copyWith(c)); }

    StreamController<NoValue> m_contacts;
    QList<QStringList> m_loaderCalls;
    QList<qint64> m_wordTiming;
    std::unique_ptr<EditingSessionLinkImpl> m_link;
    std::unique_ptr<ui::TranscriptViewerDelegate> m_delegate;
    QObject m_context;
    std::vector<StreamSubscription> m_subs;
    QStringList m_events;
};

TEST_F(ViewerDelegateTest, AnEditAnUndoAndASeekRaiseExactlyTheirStreams)
{
    open();
    takeEvents();

    ASSERT_TRUE(runTask(m_delegate->deleteAtIndices({2, 3}, std::nullopt)));
    EXPECT_EQ(takeEvents(), QStringList({"data:none"}));

    ASSERT_EQ(runTask(m_session->undoLastEdit()), EditResult::applied);
    EXPECT_EQ(takeEvents(), QStringList({"data:undo"}));

    // A seek that keeps the state index but moves the playhead, while
    // playing: a seek event, no playback tick.
    m_session->playback().updatePosition(1.0, 4);
    m_session->playback().updatePlayingState(true);
    takeEvents();
    m_session->playback().updatePosition(1.25, 4, true);
    EXPECT_EQ(takeEvents(), QStringList({"seek:1.25@4"}));
    // The same position and index again: nothing.
    m_session->playback().updatePosition(1.25, 4, true);
    EXPECT_EQ(takeEvents(), QStringList());
    // Playback moving on to the next word ticks.
    m_session->playback().updatePosition(1.5, 5);
    EXPECT_EQ(takeEvents(), QStringList({"tick:1@5"}));
}

TEST_F(ViewerDelegateTest, EachSnapshotRaisesItsStreamsInTheFixedOrder)
{
    struct Step {
        const char *name;
        std::function<void(TranscriptEditChanges &, const TranscriptEditState &)> change;
        QStringList expected;
    };
    const QList<quint64> copied{7, 8};
    ImportedAudioFile staged;
    staged.id = QStringLiteral("imp-1");
    const Step steps[] = {
        {"everything at once",
         [&](TranscriptEditChanges &c, const TranscriptEditState &s) {
             c.dataVersion = s.dataVersion + 1;
             c.lastUndoRedoEvent = UndoRedoEventType::redo;
             c.currentPosition = 2.0;
             c.currentStateIndex = 3;
             c.isSeekEvent = true;
             c.speakerLinksVersion = s.speakerLinksVersion + 1;
             c.previewsVersion = s.previewsVersion + 1;
             c.pendingImport = staged;
             c.selectedGroupId = 5;
             c.topicScrollVersion = s.topicScrollVersion + 1;
             c.topicScrollSegmentIndex = 2;
             c.topicScrollCharOffset = 14;
             c.copiedUnitIds = copied;
         },
         {"data:redo", "seek:2@3", "links", "previews", "import", "group:5", "topic:2/14", "copy"}},
        {"the same copy list, the import replaced: nothing",
         [&](TranscriptEditChanges &c, const TranscriptEditState &) {
             c.copiedUnitIds = copied;
             ImportedAudioFile other = staged;
             other.id = QStringLiteral("imp-2");
             c.pendingImport = other;
         },
         {}},
        {"the same units copied again (a new list) fire", [](TranscriptEditChanges &c, const TranscriptEditState &) {
             c.copiedUnitIds = QList<quint64>{7, 8};
             c.lastCopyId = QStringLiteral("feedc0de");
         }, {"copy"}},
        {"the import removed: nothing", [](TranscriptEditChanges &c, const TranscriptEditState &) {
             c.clearPendingImport = true;
         }, {}},
        {"no group selected", [](TranscriptEditChanges &c, const TranscriptEditState &) {
             c.clearSelectedGroupId = true;
         }, {"group:none"}},
        {"the same topic asked for again", [](TranscriptEditChanges &c, const TranscriptEditState &s) {
             c.topicScrollVersion = s.topicScrollVersion + 1;
         }, {"topic:2/14"}},
    };
    for (const Step &step : steps) {
        TranscriptEditChanges c;
        step.change(c, state());
        emitChanges(c);
        EXPECT_EQ(takeEvents(), step.expected) << step.name;
    }

    // The application's contacts changing is heard without a snapshot.
    m_contacts.add({});
    QCoreApplication::processEvents();
    EXPECT_EQ(takeEvents(), QStringList({"links"}));

    // After dispose nothing more arrives.
    static_cast<EditorHandleDelegate &>(*m_delegate).dispose();
    m_session->compositions().selectGroup(6);
    m_contacts.add({});
    EXPECT_EQ(takeEvents(), QStringList());
}

TEST_F(ViewerDelegateTest, ReadsAndGroupSelectionGoThroughTheSession)
{
    TranscriptEditChanges c;
    c.previews = PreviewMap{{4, PreviewState{4, 3, 1}}};
    c.copiedUnitIds = QList<quint64>{1};
    c.lastCopyId = QStringLiteral("0a1b2c3d");
    c.copiedTextPreview = QStringLiteral("hello there");
    c.optimisticStateIndex = 12;
    emitChanges(c);
    EXPECT_EQ(m_delegate->previewStates(), (QMap<ui::GroupId, ui::EditorPreviewState>{{4, {4, 3, 1}}}));
    EXPECT_TRUE(m_delegate->hasCopiedUnits());
    EXPECT_EQ(m_delegate->lastCopyId(), QStringLiteral("0a1b2c3d"));
    EXPECT_EQ(m_delegate->copiedTextPreview(), QStringLiteral("hello there"));
    EXPECT_EQ(m_delegate->effectiveStateIndex(), 12);
    EXPECT_FALSE(m_delegate->hasPendingImport());

    m_delegate->selectGroup(9);
    EXPECT_EQ(state().selectedGroupId, 9u);
    m_delegate->selectGroup(std::nullopt);
    EXPECT_EQ(state().selectedGroupId, std::nullopt);

    runTask(m_delegate->openFixWordTimingDialog(7));
    EXPECT_EQ(m_wordTiming, QList<qint64>({7}));
    EXPECT_EQ(m_delegate->getSpeakerColor(QStringLiteral("S1"), std::nullopt), QColor(Qt::red));
}

TEST_F(ViewerDelegateTest, ParagraphsComeWithTextLaidOutFromTheirWords)
{
    open();
    // A silence inside a paragraph: the engine's own group text leaves it
    // out, the viewer's text must not, or every later word is off by one.
    runTask(m_session->insertSilence(2, 500));
    const QList<ui::TranscriptSegment> segments = runTask(m_delegate->getSpeakerSegments());
    ASSERT_FALSE(segments.isEmpty());
    bool sawSilence = false;
    for (qsizetype i = 0; i < segments.size(); ++i) {
        const ui::TranscriptSegment &s = segments[i];
        EXPECT_EQ(s.index, i);
        const auto offsets = ui::computeTranscriptCharOffsets(s.words);
        ASSERT_EQ(offsets.size(), s.words.size());
        for (qsizetype w = 0; w < s.words.size(); ++w) {
            sawSilence = sawSilence || s.words[w].isSilence;
            EXPECT_EQ(s.text.mid(offsets[w].first, offsets[w].second - offsets[w].first), s.words[w].text)
                << "segment " << i << " word " << w;
        }
        if (!offsets.isEmpty()) {
            EXPECT_EQ(s.text.size(), offsets.last().second) << "segment " << i;
        }
        EXPECT_TRUE(s.words.isEmpty() || s.words.first().unitId.has_value());
    }
    EXPECT_TRUE(sawSilence);

    // Contacts: distinct ids in order of first appearance; none without ids.
    const ui::SpeakerContacts contacts = runTask(m_delegate->loadSpeakerContacts(segments));
    ASSERT_EQ(m_loaderCalls.size(), 1);
    QStringList expectedIds;
    for (const auto &s : segments)
        if (s.speakerId && !expectedIds.contains(*s.speakerId))
            expectedIds << *s.speakerId;
    EXPECT_EQ(m_loaderCalls.first(), expectedIds);
    EXPECT_EQ(contacts.size(), expectedIds.size());
    QList<ui::TranscriptSegment> anonymous = segments;
    for (auto &s : anonymous)
        s.speakerId.reset();
    EXPECT_TRUE(runTask(m_delegate->loadSpeakerContacts(anonymous)).isEmpty());
    EXPECT_EQ(m_loaderCalls.size(), 1);
}

// The reads of a session through its delegate after edits: each equals a
// conversion of the same read from scratch, and the paragraphs an edit did
// not reach come from the read before (their words as they were ahead of
// the edit, their texts after it).
TEST_F(ViewerDelegateTest, ReadsAfterEditsEqualAConversionFromScratch)
{
    open();
    const auto fresh = [this] { return transcriptSegmentsFrom(runTask(m_session->speakers().getSpeakerSegments())); };
    const QList<ui::TranscriptSegment> first = runTask(m_delegate->getSpeakerSegments());
    expectSameSegments(first, fresh());
    ASSERT_GE(first.size(), 2);
    const qsizetype last = first.size() - 1;
    ASSERT_GE(first[last].words.size(), 3);

    // A word of the last paragraph deleted: the paragraphs ahead of it are
    // handed on as they were.
    ASSERT_TRUE(runTask(m_session->deleteAtIndices({first[last].words[1].stateIndex})));
    const QList<ui::TranscriptSegment> deleted = runTask(m_delegate->getSpeakerSegments());
    expectSameSegments(deleted, fresh());
    ASSERT_EQ(deleted.size(), first.size());
    EXPECT_EQ(deleted[last].words.size(), first[last].words.size() - 1);
    for (qsizetype i = 0; i < last; ++i)
        EXPECT_EQ(deleted[i].words.constData(), first[i].words.constData()) << "segment " << i;

    // A pause inserted in the first paragraph: every later word moves in the
    // edit state, and the later paragraphs keep their texts.
    runTask(m_session->insertSilence(first[0].words[0].stateIndex, 500));
    const QList<ui::TranscriptSegment> paused = runTask(m_delegate->getSpeakerSegments());
    expectSameSegments(paused, fresh());
    ASSERT_EQ(paused.size(), deleted.size());
    for (qsizetype i = 1; i < paused.size(); ++i) {
        EXPECT_EQ(paused[i].text.constData(), deleted[i].text.constData()) << "segment " << i;
        EXPECT_NE(paused[i].words.first().stateIndex, deleted[i].words.first().stateIndex) << "segment " << i;
    }

    runTask(m_session->undoLastEdit());
    expectSameSegments(runTask(m_delegate->getSpeakerSegments()), fresh());
    runTask(m_session->undoLastEdit());
    expectSameSegments(runTask(m_delegate->getSpeakerSegments()), first);
}

// After each edit below the delegate reads through the binding only what
// the edit changed (one change read, never read again whole), and what it
// makes of it equals a conversion of a whole read from scratch.
TEST_F(ViewerDelegateTest, AnEditReadsOnlyWhatItChangedAndShowsWhatAWholeReadShows)
{
    open();
    const auto fresh = [this] { return transcriptSegmentsFrom(runTask(m_session->speakers().getSpeakerSegments())); };
    // Paragraphs of two words, so that every edit leaves paragraphs on
    // either side of it.
    QList<qint64> breaks;
    int spoken = 0;
    for (const auto &w : words())
        if (!w.isSilence && !w.paragraphStart && ++spoken % 2 == 0)
            breaks.prepend(w.stateIndex);
    for (const qint64 at : breaks)
        runTask(m_session->edits().addParagraphBreak(at));
    expectSameSegments(runTask(m_delegate->getSpeakerSegments()), fresh());

    // The state index of word `word` of paragraph `paragraph` (from the end
    // when negative) as the transcript reads now.
    const auto wordAt = [&](qsizetype paragraph, qsizetype word) {
        const QList<ui::TranscriptSegment> now = fresh();
        const ui::TranscriptSegment &p = now[paragraph < 0 ? now.size() + paragraph : paragraph];
        return p.words[word < 0 ? p.words.size() + word : word].stateIndex;
    };
    ASSERT_GE(fresh().size(), 8);
    const qsizetype middle = fresh().size() / 2;
    struct Edit {
        const char *name;
        std::function<void()> run;
    };
    const std::vector<Edit> edits = {
        {"delete at the start", [&] { ASSERT_TRUE(runTask(m_session->deleteAtIndices({wordAt(0, 0)}))); }},
        {"delete in the middle", [&] { ASSERT_TRUE(runTask(m_session->deleteAtIndices({wordAt(middle, 1)}))); }},
        {"delete at the end", [&] { ASSERT_TRUE(runTask(m_session->deleteAtIndices({wordAt(-1, -1)}))); }},
        {"delete across paragraphs",
         [&] { ASSERT_TRUE(runTask(m_session->deleteAtIndices({wordAt(middle, -1), wordAt(middle + 1, 0)}))); }},
        {"correction",
         [&] {
             runTask(m_session->corrections().replaceAtIndices({wordAt(2, 1)}, QStringLiteral("marvellous"), false));
         }},
        {"undo", [&] { runTask(m_session->undoLastEdit()); }},
        {"redo", [&] { runTask(m_session->redoLastEdit()); }},
        {"a pause inserted", [&] { runTask(m_session->insertSilence(wordAt(1, 0), 700)); }},
        {"a word previewed longer",
         [&] {
             const qint64 at = wordAt(middle, 0);
             const auto unit = fresh()[middle].words[0].unitId;
             const engine::VeskUnitInfo info = runTask(m_handle->getUnitInfo(*unit));
             runTask(m_handle->setTargetWordPreviewRange(uint64_t(at), info.start, info.end + 0.25));
         }},
        {"the preview cleared", [&] { runTask(m_handle->clearTargetWordPreview()); }},
        {"a word's gain while dragged", [&] { runTask(m_handle->setUnitGainDbLive(uint64_t(wordAt(3, 1)), -6.0f)); }},
        {"nothing", [] {}},
        {"a delete, and another read before the delegate's",
         [&] {
             ASSERT_TRUE(runTask(m_session->deleteAtIndices({wordAt(middle, 0)})));
             runTask(m_session->speakers().getSpeakerSegmentsChange(0));
         }},
    };
    for (const Edit &edit : edits) {
        SCOPED_TRACE(edit.name);
        edit.run();
        const int reads = count(QStringLiteral("getSpeakerGroupsChange"));
        const QList<ui::TranscriptSegment> shown = runTask(m_delegate->getSpeakerSegments());
        EXPECT_EQ(count(QStringLiteral("getSpeakerGroupsChange")), reads + 1);
        expectSameSegments(shown, fresh());
    }

    // What such a read carries for a delete in the middle: the paragraphs
    // around it, not those ahead of it or after it.
    const SpeakerSegmentsChange whole = runTask(m_session->speakers().getSpeakerSegmentsChange(0));
    EXPECT_TRUE(whole.isWhole());
    ASSERT_TRUE(runTask(m_session->deleteAtIndices({wordAt(middle, 1)})));
    const SpeakerSegmentsChange change = runTask(m_session->speakers().getSpeakerSegmentsChange(whole.readId));
    EXPECT_EQ(change.firstIndex, middle - 1);
    EXPECT_FALSE(change.laterFirstUnitIds.empty());
    EXPECT_EQ(change.firstIndex + int(change.segments.size() + change.laterFirstUnitIds.size()), change.count);
}

TEST_F(ViewerDelegateTest, TheViewsEngineHandleAnswersAsTheEngineDoes)
{
    EXPECT_EQ(VeskEditorEngineHandle::wrap(nullptr), nullptr);
    open();
    const ui::EditorEngineHandlePtr handle = VeskEditorEngineHandle::wrap(m_handle);
    const double total = runTask(handle->getTotalDuration());
    EXPECT_DOUBLE_EQ(total, runTask(m_handle->getTotalDuration()));
    EXPECT_EQ(runTask(handle->getPlayerTimeline()), runTask(m_handle->getPlayerTimeline()));
    EXPECT_EQ(runTask(handle->getUnitIndexAtPosition(total / 2)), runTask(m_handle->getUnitIndexAtPosition(total / 2)));
    runTask(handle->seekAudio(total / 4));
    EXPECT_NEAR(runTask(handle->getPlaybackPosition()), total / 4, 1e-6);
    EXPECT_EQ(runTask(handle->getWaveformForTimelineRange(0, total, 16)).size(), 16u);
    // A failure reaches the caller as the engine's error.
    EXPECT_ANY_THROW(runTask(handle->getSeparatedMusicWaveformForClip(QStringLiteral("no-such-clip"), 8)));
}

TEST_F(ViewerDelegateTest, TheViewerLoadsTheSessionsParagraphsInBatchesAndAReloadShowsAll)
{
    // A recording in which every word opens a paragraph: over 180 paragraphs.
    const QString audio = path("many-paragraphs.wav"), transcript = path("many-paragraphs.json");
    if (!QFile::exists(audio)) {
        fx::RecordingSpec spec;
        spec.sampleRate = 16000;
        spec.channels = 1;
        spec.durationSeconds = 115;
        spec.breath = false;
        spec.music = false;
        fx::Recording recording = fx::makeRecording(spec);
        for (auto &w : recording.transcript.words)
            w.paragraphStart = true;
        fx::writeAudio(recording, fx::Format::Wav16, audio.toStdString());
        fx::writeTranscript(recording, transcript.toStdString());
    }
    RecordingImportRequest request = importRequest("rec-1", audio);
    request.transcriptPath = transcript;
    auto [handle, files] = runTask(VeskEditorService::importOrReloadRecording(request));
    m_session->setEngineHandle(handle);
    const auto active = runTask(handle->getActiveCommitId());
    runTask(m_session->refreshEditorState(active ? std::optional<qint64>(qint64(*active)) : std::nullopt));
    m_handle = handle;

    const qsizetype total = runTask(m_delegate->getSpeakerSegments()).size();
    ASSERT_GT(total, 180);
    ASSERT_LE(total, 230);

    ui::BrandThemePalette::activate(ui::BrandThemePalette::blue());
    struct PaletteReset {
        ~PaletteReset() { ui::BrandThemePalette::resetForTesting(); }
    } paletteReset;
    ui::EditorStrings strings;
    ui::EditorTranscriptViewer viewer(*m_delegate, ui::TranscriptViewerConfig{}, strings, nullptr, nullptr,
                                      ui::KitTime{m_clock, m_timers});
    std::vector<int> counts;
    QObject::connect(&viewer, &ui::EditorTranscriptViewer::renderedCountChanged, [&](int n) { counts.push_back(n); });
    viewer.resize(900, 600);
    viewer.show();
    viewer.setEditorReady(true);
    ASSERT_TRUE(processEventsUntil([&] { return viewer.isFullyRendered(); }, std::chrono::milliseconds(10000)));
    EXPECT_EQ(counts, (std::vector<int>{30, 80, 130, 180, int(total)}));
    EXPECT_EQ(viewer.list()->config().count, total);
    EXPECT_FALSE(viewer.loadError());

    // An edit in the session reloads, and the reload hands over everything at once.
    counts.clear();
    ASSERT_TRUE(runTask(m_delegate->deleteAtIndices({0}, std::nullopt)));
    ASSERT_TRUE(processEventsUntil([&] { return viewer.loadGeneration() == 2 && !counts.empty(); },
                                   std::chrono::milliseconds(10000)));
    QCoreApplication::processEvents();
    EXPECT_EQ(counts.size(), 1u);
    EXPECT_EQ(counts.back(), viewer.renderedSegments().size());
    EXPECT_EQ(viewer.renderedSegments().size(), runTask(m_delegate->getSpeakerSegments()).size());
}

} // namespace
} // namespace corvane::testing
