// The timeline of a real two-speaker recording: two espeak-ng voices taking
// turns, opened by the engine's editing model, loaded through the timeline
// loader and drawn in both brightnesses into the build folder
// (build/gallery/timeline_recording_*.png), where a person can look at it.
#include "run_task.h"
#include "temp_dir.h"

#include "editor_ui/data/speaker_palette.h"
#include "editor_ui/runtime/frame_scheduler.h"
#include "editor_ui/runtime/theme_manager.h"
#include "editor_ui/timeline/timeline_loader.h"
#include "editor_ui/timeline/timeline_zoom.h"
#include "editor_ui/timeline/video_timeline.h"
#include "editor_ui/editor/editor_view_config.h"
#include "engine/model/clips_table.h"
#include "engine/model/editor_model.h"
#include "engine/model/files.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <sndfile.h>

using namespace corvane::ui;
namespace model = corvane::engine::model;
using namespace std::chrono_literals;

namespace {

// The four timeline reads of the engine, answered by its editing model.
struct ModelTimelineHandle {
    // Held by reference, so the model must outlive the handle and the reads made through it. The
    // methods below copy the model's values into the engine's API types and finish without
    // suspending.
    model::EditorModel &editor;
    QCoro::Task<std::vector<corvane::engine::ApiTimelineSegment>> getPlayerTimeline()
    {
        std::vector<corvane::engine::ApiTimelineSegment> out;
        for (const auto &m : editor.getPlayerTimeline()) {
            corvane::engine::ApiTimelineSegment s;
            s.segmentId = m.segmentId;
            s.start = m.start;
            s.end = m.end;
            for (const auto &span : m.speakerSpans)
                s.speakerSpans.push_back({span.speakerId, span.start, span.end});
            s.isImported = m.isImported;
            s.importFilename = m.importFilename;
            for (const auto &range : m.musicRanges)
                s.musicRanges.push_back({range.start, range.end});
            out.push_back(std::move(s));
        }
        co_return out;
    }
    QCoro::Task<std::vector<corvane::engine::ApiSeparatedMusicClip>> getMusicClips()
    {
        std::vector<corvane::engine::ApiSeparatedMusicClip> out;
        // The braces fill the fields by position. Several neighbours have the same type, so a
        // swapped pair would compile and put a clip in the wrong place.
        for (const auto &c : editor.clips().musicClips(editor))
            out.push_back({c.start, c.end, c.clipId, c.gainDb, c.startStateIndex, c.endStateIndex});
        co_return out;
    }
    QCoro::Task<std::vector<corvane::engine::ApiBackgroundClip>> getBackgroundMusicClips()
    {
        std::vector<corvane::engine::ApiBackgroundClip> out;
        for (const auto &c : editor.clips().backgroundClips())
            out.push_back({c.clipId, c.label, c.timelineStart, c.timelineEnd, c.sourceIn, c.sourceOut, c.gainDb});
        co_return out;
    }
    QCoro::Task<std::vector<corvane::engine::ApiBackgroundNoiseClip>> getBackgroundNoiseClips()
    {
        std::vector<corvane::engine::ApiBackgroundNoiseClip> out;
        for (const auto &c : editor.clips().noiseClips(editor))
            out.push_back({c.clipId, c.start, c.end});
        co_return out;
    }
};

// True means the program started, ended by itself within 60 s and returned 0. A program that
// cannot be started also gives false, because waitForFinished() then fails.
bool run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

double wavSeconds(const QString &path)
{
    // libsndfile expects the format field to be zero when it opens a file for reading, hence the
    // braces; sf_open() then fills the struct in.
    SF_INFO info{};
    SNDFILE *file = sf_open(path.toLocal8Bit().constData(), SFM_READ, &info);
    if (!file)
        return 0;
    sf_close(file);
    // Frames count one sample per channel together, so a stereo file is not measured twice as
    // long. The cast keeps the division from dropping the fraction.
    return double(info.frames) / info.samplerate;
}

} // namespace

TEST(RecordingTimelineTest, TwoSpeakersDrawnFromTheEngine)
{
    // The voices are made at run time, so a machine without the two programs skips the test and
    // does not fail it.
    if (QStandardPaths::findExecutable("espeak-ng").isEmpty() || QStandardPaths::findExecutable("sox").isEmpty())
        GTEST_SKIP() << "espeak-ng and sox make the voices";
    QTemporaryDir dir = corvane::testing::makeTempDir();
    ASSERT_TRUE(dir.isValid());
    const QString root = dir.path();

    // Two voices taking turns, 0.6 s apart; the words of each turn are
    // spread over its length.
    struct Turn {
        const char *speaker;
        const char *voice;
        const char *text;
    };
    const Turn turns[] = {
        {"s1", "en-us", "Welcome back to the show. Today we talk about old radios and the people who fix them."},
        {"s2", "en-gb+f3", "Thanks for having me. I started repairing valve sets when I was twelve."},
        {"s1", "en-us", "What was the first one you ever opened?"},
        {"s2", "en-gb+f3", "A walnut cabinet receiver from my grandfather's attic, covered in dust."},
        {"s1", "en-us", "And it still worked after all those years?"},
    };
    model::TranscriptFile transcript;
    transcript.speakers = {{"s1", std::string("Ana Souza")}, {"s2", std::string("Ben Okafor")}};
    QStringList pieces;
    // Where the current turn starts in the joined recording. After the loop it is the length of
    // the whole recording.
    double at = 0;
    int index = 0;
    for (const auto &turn : turns) {
        const QString raw = root + QStringLiteral("/raw%1.wav").arg(index);
        const QString piece = root + QStringLiteral("/turn%1.wav").arg(index);
        ASSERT_TRUE(run("espeak-ng", {"-v", turn.voice, "-s", "165", "-w", raw, turn.text}));
        // Brings the pieces to the same rate, channel count and sample size, which joining them
        // needs, and adds 0.6 s of silence at the end, none at the start.
        ASSERT_TRUE(run("sox", {raw, "-r", "48000", "-c", "2", "-b", "24", piece, "pad", "0", "0.6"}));
        const double length = wavSeconds(piece);
        // Besides catching an empty result, this keeps the speech length below positive once the
        // 0.6 s of silence is taken off.
        ASSERT_GT(length, 1.0);
        const QStringList words = QString::fromUtf8(turn.text).split(' ');
        const double speech = length - 0.6;
        for (int w = 0; w < words.size(); ++w) {
            model::TranscriptWord word;
            word.text = words[w].toStdString();
            // Each word gets an equal slot and fills 85 % of it. With 5 s of speech and 8 words, a
            // slot is 0.625 s: the second word runs from 0.625 s to about 1.156 s after the turn's
            // start, and the third begins at 1.25 s.
            word.start = at + speech * w / words.size();
            word.end = at + speech * (w + 0.85) / words.size();
            word.speaker = std::string(turn.speaker);
            // The first word of each turn opens a paragraph.
            word.paragraphStart = w == 0;
            transcript.words.push_back(word);
        }
        pieces << piece;
        // Adds the full length, silence included, so the next turn's words start where its piece
        // starts in the joined file.
        at += length;
        ++index;
    }
    const QString wav = root + "/conversation.wav";
    // Given several inputs and one output, sox joins the inputs in order, so the pieces must be
    // listed in the order of the turns.
    ASSERT_TRUE(run("sox", QStringList(pieces) << wav));
    const QString json = root + "/conversation.json";
    {
        // The inner block closes the file, so the transcript is fully written before the import
        // reads it.
        QFile file(json);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(model::transcriptToJson(transcript)));
    }

    model::EditorModel editor;
    model::ImportRequest request;
    request.audioPath = wav.toStdString();
    request.transcriptPath = json.toStdString();
    request.projectDir = (root + "/project").toStdString();
    // The project directory is created before the import that is told to use it.
    QDir().mkpath(root + "/project");
    editor.importRecording(request);

    // The lanes, through the loader; names come from the contacts.
    ModelTimelineHandle handle{editor};
    const auto colors = SpeakerPalette::identityColors();
    const TimelineLoadResult lanes = corvane::testing::runTask(loadTimelineData(
        handle,
        [&colors](const std::optional<QString> &id, const SpeakerContact *) {
            // A missing id equals neither "s1" nor "s2" and falls through to grey.
            return id == "s1" ? colors[0] : id == "s2" ? colors[3] : QColor(Qt::gray);
        },
        [](QStringList ids) -> QCoro::Task<TimelineSpeakerContacts> {
            TimelineSpeakerContacts contacts;
            for (const QString &id : ids)
                contacts.insert(id, {id, id == "s1" ? "Ana Souza" : "Ben Okafor", std::nullopt});
            co_return contacts;
        },
        QStringLiteral("Unknown")));
    ASSERT_EQ(lanes.speakerSegments->size(), 5u); // one run per turn: the 0.6 s gaps sit inside a turn's run
    EXPECT_EQ(lanes.speakerSegments->at(0).label, "Ana Souza");
    EXPECT_EQ(lanes.speakerSegments->at(1).label, "Ben Okafor");

    // Answers the timeline's waveform requests from the model: a time range and a number of slots
    // go in, and the lowest and highest amplitude per returned slot come out. It holds the editor
    // by reference and is shared by both passes.
    auto resolver = std::make_shared<const TimelineWaveformResolverFn>(
        [&editor](double start, double end, int count) -> QCoro::Task<std::vector<TimelineWaveformSample>> {
            std::vector<TimelineWaveformSample> out;
            for (const auto &b : editor.getWaveformForTimelineRange(start, end, uint32_t(count)))
                out.push_back({b.timelineSeconds, b.minAmplitude, b.maxAmplitude});
            co_return out;
        });

    auto strings = std::make_shared<EditorStrings>();
    strings->generatingWaveformLabel = QStringLiteral("Generating waveform...");
    const double duration = at;
    const int width = 1200;
    // The directory comes in as a string literal set by the build. grab() and save() do not create
    // folders, so it is made before the loop.
    QDir().mkpath(QStringLiteral(CORVANE_GALLERY_DIR));
    for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
        // Declared before the window, so the theme outlives the widgets attached to it.
        ThemeManager theme(brightness);
        QWidget window;
        window.resize(width, 260);
        theme.attach(&window);
        VideoTimelineConfig config;
        config.durationSeconds = duration;
        config.positionSeconds = 9.3;
        // The bounds and the starting zoom both follow from the recording's length and the
        // window's width, so the scale adapts to however long the voices turn out.
        config.pixelsPerSecond = initialTimelineZoom(timelineZoomBounds(width, duration), duration, width);
        config.speakerSegments = lanes.speakerSegments;
        config.musicSegments = lanes.musicSegments;
        config.separatedMusicClips = lanes.separatedMusicClips;
        config.backgroundMusicClips = lanes.backgroundMusicClips;
        config.waveformResolver = resolver;
        config.strings = strings;
        // The window is the parent and deletes the timeline at the end of the pass.
        auto *timeline = new VideoTimeline(config, KitTime::system(), &window);
        timeline->setGeometry(0, 0, width, int(timeline->timelineHeight()));
        window.setAutoFillBackground(true);
        window.show();
        // Both conditions are needed: before the first paint no request is in flight, and during a
        // request some slots may already be painted. This runs on the system clock, so the limit
        // is 10 real seconds.
        ASSERT_TRUE(corvane::testing::processEventsUntil(
            [&] { return !timeline->paintedWaveform().empty() && !timeline->isWaveformRequestInFlight(); }, 10s));
        int ready = 0;
        // Counts slots that have arrived and whose peak is above 0.05. Silent slots, such as those
        // in the gaps between turns, are left out, so a waveform that loads as silence does not
        // pass.
        for (const auto &slot : timeline->paintedWaveform())
            ready += slot.status == TimelineWaveformStatus::ready && slot.max > 0.05;
        EXPECT_GT(ready, 100); // speech, not silence
        // Taken after the wait, so the picture contains the waveform and not its loading state.
        const QImage shot = timeline->grab().toImage();
        const QString name = QStringLiteral(CORVANE_GALLERY_DIR "/timeline_recording_%1.png")
                                 .arg(brightness == Brightness::light ? "light" : "dark");
        // A failed save is reported without ending the test, so the dark picture is still
        // attempted after a failed light one.
        EXPECT_TRUE(shot.save(name));
    }
}
