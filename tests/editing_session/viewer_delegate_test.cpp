// The transcript viewer's delegate over a real editing session: which change
// streams each snapshot raises and in what order, the reads, and the
// paragraphs as the viewer gets them.

#include "app/bridge/vesk_editor_engine_handle.h"
#include "app/state/recording/editor_handle_delegate.h"
#include "app/state/recording/session_speakers.h"
#include "editing_fixture.h"
#include "editor_ui/tokens/brand_theme_palette.h"
#include "editor_ui/transcript/transcript_viewer.h"
#include "app/state/recording/session_compositions.h"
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
