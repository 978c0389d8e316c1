#pragma once

// The transcript in a real window: the editor page as the application builds
// it, over a real editing session and our engine on a fake clock, shown in a
// top-level window on an X server (the suite runs under xvfb-run with the xcb
// platform). Every gesture and key goes to the top-level QWindow at window
// coordinates, so Qt's own hit-testing, mouse grabs, double-click synthesis
// and focus chain run as they do for a user; nothing is sent to the widget
// under test.
//
// How a case uses it (TEST_F(TranscriptWindowTest, ...), or a subclass):
//   ASSERT_NO_FATAL_FAILURE(openEditor(brightness))
//                             shows the window, opens the page, waits until
//                             the window is exposed and active and the
//                             transcript (four paragraphs of eight words,
//                             two speakers, silence chips between words) is
//                             laid out.
//   page(), viewer(), session, qwindow(), window
//   paragraph(i)              the built, visible paragraph i (the viewer's
//                             segment index), or null;
//   spokenWords(i)            its spoken words' ranges (silences, which the
//                             word list holds as empty ranges shown as
//                             chips, are left out); wordCount(i) how many;
//                             wordText(i, w) the text of spoken word w.
//   wordBox(i, w)             spoken word w's box in window coordinates
//                             (empty when the paragraph or word is not shown);
//   wordPoint(i, w)           the middle of that box.
//   selected()                the selected ranges of the shown paragraphs.
//   timelineView()            the timeline; toWindow(widget, rect) maps a
//                             widget's local rectangle to the window.
//   click(at, modifiers, button), doubleClick(at), press(at, modifiers),
//   moveTo(at), release(at, modifiers), drag(from, to, steps)
//                             mouse input through the window at window
//                             coordinates, each followed by settle(); a
//                             secondary click is click(at, {}, Qt::RightButton);
//                             a drag moves in small steps.
//   key(k, modifiers)         a key through the window, then settle().
//   settle(rounds)            lets queued work run; each round advances the
//                             fake clock 50 ms, so animations end and two
//                             separate clicks are never one double-click.
//   waitFor(pred)             settles until pred holds (engine replies).
//   setBrightness(b)          switches the window's theme.
//   expectDrawnFaithfully(step)
//                             the drawing invariant, to call after every
//                             step: (1) the pixels on screen equal a full
//                             repaint of the same widgets; (2) every shown
//                             paragraph paints exactly as a paragraph view
//                             built anew from its current input; (3) every
//                             shown word's box holds ink. Failures name the
//                             step and save pictures to shots/ in the build
//                             tree.
//   saveShot(name)            the window as a PNG: shotPath(name).
//   exportsOpened             how often the page asked for the export popup.
//   backsAsked                how often the page asked to be closed (Back).

#include "app/services/app_logger.h"
#include "app/services/preferences/preferences_store.h"
#include "app/services/preferences/recently_opened_store.h"
#include "app/services/quit/quit_save_flusher.h"
#include "app/services/version_check/version_check_service.h"
#include "app/state/app_state_tree.h"
#include "app/state/recording/transcript_edit_cubit.h"
#include "app/views/pages/editor_page.h"
#include "editor_ui/runtime/route_stack.h"
#include "editor_ui/runtime/theme_manager.h"
#include "editor_ui/runtime/toast_presenter.h"
#include "editor_ui/runtime/virtual_list.h"
#include "editor_ui/selection/paragraph_text_view.h"
#include "editor_ui/selection/word_selectable_text.h"
#include "editor_ui/timeline/video_timeline.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/tokens/brand_theme_palette.h"
#include "editor_ui/transcript/transcript_paragraph_item.h"
#include "editor_ui/transcript/transcript_viewer.h"
#include "editor_ui/views/vesk_toast.h"
#include "engine_session_fixture.h"
#include "saved_files_fixture.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>

#include <chrono>
#include <map>
#include <memory>

namespace corvane::testing {

using namespace std::chrono_literals;

// The sync session as the page reads it: a signed-in user, no database.
class WindowSyncSession final : public SyncSessionHolder {
public:
    SyncSessionSnapshot snapshot() const override { return {}; }
    void init() override {}
    std::optional<QString> getUserId() const override { return QStringLiteral("owner-1"); }
    std::shared_ptr<sync::SyncDatabase> database() const override { return nullptr; }
    void close() override {}
};

// The sync session with the suite's local database, so people and their
// speaker links can be kept.
class LinkingSyncSession final : public SyncSessionHolder {
public:
    explicit LinkingSyncSession(std::shared_ptr<sync::SyncDatabase> db) : m_db(std::move(db)) {}
    SyncSessionSnapshot snapshot() const override
    {
        SyncSessionSnapshot s;
        s.hasDatabase = s.isLoggedIn = true;
        return s;
    }
    void init() override {}
    std::optional<QString> getUserId() const override { return QStringLiteral("owner-1"); }
    std::shared_ptr<sync::SyncDatabase> database() const override { return m_db; }
    void close() override {}

private:
    std::shared_ptr<sync::SyncDatabase> m_db;
};

struct WindowVersionChecker final : VersionChecker {
    QCoro::Task<VersionCheckResult> check() override { co_return VersionCheckResult{}; }
};

class TranscriptWindowTest : public EngineSessionTest {
protected:
    static constexpr const char *audioId = "5f0c2a8e-1111-4c1a-9a0b-1234567890ab";

    // The suite's recording: 20 s, four paragraphs of eight words (two
    // speakers, a silence chip between words), then music.
    static void SetUpTestSuite()
    {
        EngineSessionTest::SetUpTestSuite();
        writeRecording(20);
    }
    // The suite's recording, `seconds` long.
    static void writeRecording(int seconds)
    {
        fx::RecordingSpec spec;
        spec.durationSeconds = seconds;
        const fx::Recording recording = fx::makeRecording(spec);
        fx::writeAudio(recording, fx::Format::Wav24, path("speech.wav").toStdString());
        fx::writeTranscript(recording, path("speech.json").toStdString());
    }

    void SetUp() override
    {
        EngineSessionTest::SetUp();
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "run under xvfb-run with QT_QPA_PLATFORM=xcb";
        world.setUp();
        ui::BrandThemePalette::activate(ui::BrandThemePalette::blue());
        ui::VeskToast::resetForTesting();
        AppLogger::setOutput([this](const QString &line) { logged << line; });
        AppStateTree::Dependencies deps;
        deps.preferences = &preferences;
        deps.timers = &m_timers;
        deps.versionChecker = &checker;
        deps.createSyncSession = [] { return std::unique_ptr<SyncSessionHolder>(new WindowSyncSession); };
        tree = std::make_unique<AppStateTree>(std::move(deps));
        EditorSessionEnvironment env;
        env.clock = &m_clock;
        env.timers = &m_timers;
        env.quitFlusher = &flusher;
        session = std::make_unique<TranscriptEditCubit>(world.recordingId, std::move(env));
    }
    void TearDown() override
    {
        window.reset();
        delete nav.data();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (session && !session->isClosed())
            runTask(session->closeAndWait());
        session.reset();
        tree.reset();
        AppLogger::setOutput({});
        ui::VeskToast::resetForTesting();
        world.tearDown();
        EngineSessionTest::TearDown();
    }

    // --- opening ---------------------------------------------------------

    // The recording's media laid out as the media queue keeps them, the
    // editor page pushed on the window's navigator as the library does, and
    // the window shown, exposed and active with the transcript laid out.
    void openEditor(ui::Brightness brightness = ui::Brightness::light)
    {
        world.layOutMedia(path("speech.wav"), path("speech.json"), QString::fromLatin1(audioId));
        window = std::make_unique<QWidget>();
        window->setWindowTitle(QStringLiteral("Transcript window test"));
        window->resize(1300, 800);
        theme = std::make_unique<ui::ThemeManager>(brightness, ui::BrandThemePalette::active());
        theme->attach(window.get());
        nav = new ui::RouteStack(nullptr, m_clock, m_timers);
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new ui::ToastPresenterScope(nav->view(), {}, nullptr, ui::KitTime{m_clock, m_timers}));
        nav->push(QStringLiteral("/"), new QWidget, false);
        window->move(20, 20);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), 5000));
        window->activateWindow();
        QApplication::setActiveWindow(window.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get(), 5000));

        m_page = pushPage();
        ASSERT_TRUE(waitFor([&] { return m_page->editorReady().value(); }, 30s));
        const bool shown = waitFor([&] { return viewer() && viewer()->renderedSegments().size() >= 4 && paragraph(3); }, 15s);
        if (!shown)
            saveShot(QStringLiteral("fail-opening"));
        ASSERT_TRUE(shown) << "the transcript's paragraphs never showed: " << shotPath(QStringLiteral("fail-opening")).toStdString();
        settle(10);
    }

    // The application's holders over the suite's local database, so people
    // can be made and linked to speakers; before openEditor.
    void useLocalDatabase()
    {
        AppStateTree::Dependencies deps;
        deps.preferences = &preferences;
        deps.timers = &m_timers;
        deps.versionChecker = &checker;
        std::shared_ptr<sync::SyncDatabase> db(world.db.get(), [](sync::SyncDatabase *) {});
        deps.createSyncSession = [db] { return std::unique_ptr<SyncSessionHolder>(new LinkingSyncSession(db)); };
        tree = std::make_unique<AppStateTree>(std::move(deps));
    }

    EditorPage *pushPage()
    {
        const auto row = runTask(world.recordings->getById(world.recordingId));
        EditorPageArgs args;
        args.recording = row.value_or(Recording{});
        args.recording.title = QStringLiteral("Episode 12");
        args.transcriptEditCubit = session.get();
        EditorPageDependencies deps{ui::KitTime{m_clock, m_timers}, [this] { ++backsAsked; }};
        deps.tree = tree.get();
        deps.navigator = nav;
        deps.syncDependencies = [this](const QString &) {
            EditorSyncDependencies sync;
            sync.veskQueue = sync.recordingQueue = world.queue;
            sync.veskRepository = world.vesks.get();
            sync.recordingRepository = world.recordings.get();
            sync.ownerId = QStringLiteral("owner-1");
            return std::optional(sync);
        };
        deps.recentlyOpened = &recent;
        deps.openExport = [this](QWidget *, ExportPopupArgs) { ++exportsOpened; };
        auto *page = new EditorPage(std::move(args), std::move(deps));
        nav->push(QStringLiteral("/editor"), page, false);
        return page;
    }

    // Back from the editor and into it again over the same session, as the
    // library opens a recording again; the transcript laid out anew.
    void reopenEditor()
    {
        ASSERT_TRUE(nav->pop(QVariant(), false));
        settle(10);
        m_page = pushPage();
        ASSERT_TRUE(waitFor([&] { return m_page->editorReady().value(); }, 30s));
        ASSERT_TRUE(waitFor([&] { return viewer() && !viewer()->isLoading() && paragraph(0); }, 15s));
        settle(10);
    }

    EditorPage *page() const { return m_page; }
    ui::EditorTranscriptViewer *viewer() const { return m_page ? m_page->viewer() : nullptr; }
    QWindow *qwindow() const { return window->windowHandle(); }

    void setBrightness(ui::Brightness brightness)
    {
        theme->setBrightness(brightness);
        settle();
    }

    // --- time ------------------------------------------------------------

    void settle(int rounds = 6)
    {
        for (int i = 0; i < rounds; ++i) {
            m_timers.advance(50ms);
            processEventsFor(15ms);
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        processEventsFor(15ms);
    }
    template<typename Pred>
    bool waitFor(Pred pred, std::chrono::milliseconds timeout = 10s)
    {
        return processEventsUntil([&] {
            if (pred())
                return true;
            m_timers.advance(20ms);
            return pred();
        }, timeout, 10ms);
    }

    // --- where things are ------------------------------------------------

    // Paragraph `index` when it is built and shown.
    ui::WordSelectableText *paragraph(int index) const
    {
        if (!viewer())
            return nullptr;
        ui::TranscriptParagraphItem *item = viewer()->item(index);
        ui::WordSelectableText *text = item ? item->selectableText() : nullptr;
        return text && text->isVisible() ? text : nullptr;
    }
    // The spoken words of paragraph `index` (original offsets): silences
    // stand in the word list as empty ranges, drawn as chips, and are left out.
    std::vector<ui::TextRange> spokenWords(int index) const
    {
        std::vector<ui::TextRange> out;
        if (const ui::WordSelectableText *text = paragraph(index))
            for (const ui::TextRange &r : text->config().wordBoundaries)
                if (r.end > r.start)
                    out.push_back(r);
        return out;
    }
    int wordCount(int index) const { return int(spokenWords(index).size()); }
    QString wordText(int index, int word) const
    {
        const std::vector<ui::TextRange> words = spokenWords(index);
        if (word < 0 || word >= int(words.size()))
            return {};
        const ui::TextRange r = words[size_t(word)];
        return paragraph(index)->segmentText().mid(r.start, r.end - r.start);
    }
    // Every selected range (original offsets) of the shown paragraphs, by paragraph.
    std::map<int, std::vector<ui::TextRange>> selected() const
    {
        std::map<int, std::vector<ui::TextRange>> out;
        for (int i = 0; viewer() && i < viewer()->renderedSegments().size(); ++i)
            if (const ui::WordSelectableText *text = paragraph(i); text && !text->selectedRanges().empty())
                out[i] = text->selectedRanges();
        return out;
    }
    // The timeline under the transcript.
    ui::VideoTimeline *timelineView() const
    {
        for (auto *t : window->findChildren<ui::VideoTimeline *>())
            if (t->isVisible())
                return t;
        return nullptr;
    }
    // Where `widget`'s local `local` stands in the window.
    static QRect toWindow(const QWidget *widget, const QRectF &local)
    {
        return QRect(widget->mapTo(widget->window(), local.topLeft().toPoint()), local.size().toSize());
    }
    QRect wordBox(int index, int word) const
    {
        const std::vector<ui::TextRange> words = spokenWords(index);
        if (word < 0 || word >= int(words.size()))
            return {};
        const ui::ParagraphTextView &view = paragraph(index)->textView();
        const auto box = view.wordRenderedRect(words[size_t(word)]);
        return box ? toWindow(&view, *box) : QRect();
    }
    QPoint wordPoint(int index, int word) const { return wordBox(index, word).center(); }

    // --- input through the window -----------------------------------------

    void click(QPoint at, Qt::KeyboardModifiers modifiers = {}, Qt::MouseButton button = Qt::LeftButton)
    {
        QTest::mouseMove(qwindow(), at);
        QTest::mouseClick(qwindow(), button, modifiers, at);
        settle();
    }
    void doubleClick(QPoint at)
    {
        QTest::mouseMove(qwindow(), at);
        QTest::mouseDClick(qwindow(), Qt::LeftButton, {}, at);
        settle();
    }
    void press(QPoint at, Qt::KeyboardModifiers modifiers = {})
    {
        QTest::mouseMove(qwindow(), at);
        QTest::mousePress(qwindow(), Qt::LeftButton, modifiers, at);
        settle(2);
    }
    void moveTo(QPoint at)
    {
        QTest::mouseMove(qwindow(), at);
        settle(1);
    }
    void release(QPoint at, Qt::KeyboardModifiers modifiers = {})
    {
        QTest::mouseRelease(qwindow(), Qt::LeftButton, modifiers, at);
        settle();
    }
    void drag(QPoint from, QPoint to, int steps = 8)
    {
        press(from);
        for (int i = 1; i <= steps; ++i)
            moveTo(from + (to - from) * i / steps);
        release(to);
    }
    void key(Qt::Key k, Qt::KeyboardModifiers modifiers = {})
    {
        QTest::keyClick(qwindow(), k, modifiers);
        settle();
    }

    // --- pictures --------------------------------------------------------

    static QString shotPath(const QString &name)
    {
        const QString dir = QStringLiteral(CORVANE_WINDOW_SHOTS_DIR);
        QDir().mkpath(dir);
        return dir + QLatin1Char('/') + name + QStringLiteral(".png");
    }
    void saveShot(const QString &name) { EXPECT_TRUE(window->grab().save(shotPath(name), "PNG")) << name.toStdString(); }

    // What the X server shows of the window now.
    QImage screenImage() const
    {
        return qwindow()->screen()->grabWindow(window->winId()).toImage().convertToFormat(QImage::Format_RGB32);
    }

    // --- the drawing invariant --------------------------------------------

    // Paints `view` as it stands, or a paragraph view built anew from its
    // input, onto the window's background. Inline controls are not drawn;
    // the new view stands a plain box of the same size in for each, so the
    // text is laid out around them in the same way.
    static QImage paintParagraph(const ui::ParagraphTextView &view, bool anew)
    {
        const ui::AppColorsExt set = ui::AppColorsContext::colors(&view);
        QImage image(view.size(), QImage::Format_RGB32);
        image.fill(set.surface0);
        QPainter p(&image);
        if (!anew) {
            view.paintLayers(p, set);
            return image;
        }
        ui::ParagraphRenderInput input = view.input();
        std::vector<QSize> sizes;
        for (const QWidget *marker : view.markerWidgets())
            sizes.push_back(marker->size());
        input.markerBuilders.clear();
        for (size_t i = 0; i < input.styled.markers.size(); ++i) {
            const QSize size = i < sizes.size() ? sizes[i] : QSize();
            input.markerBuilders.push_back([size](QWidget *parent) {
                auto *standIn = new QWidget(parent);
                standIn->setFixedSize(size);
                return standIn;
            });
        }
        ui::ParagraphTextView fresh;
        fresh.resize(view.size());
        fresh.setInput(std::move(input));
        fresh.paintLayers(p, set);
        return image;
    }

    // Whether `box` of `image` holds ink: enough pixels that stand out from
    // the box's most common colour (its background).
    static bool holdsInk(const QImage &image, QRect box)
    {
        box = box.adjusted(1, 1, -1, -1).intersected(image.rect());
        if (box.width() < 2 || box.height() < 2)
            return false;
        QHash<QRgb, int> counts;
        for (int y = box.top(); y <= box.bottom(); ++y)
            for (int x = box.left(); x <= box.right(); ++x)
                ++counts[image.pixel(x, y)];
        QRgb background = 0;
        int most = 0;
        for (auto it = counts.cbegin(); it != counts.cend(); ++it)
            if (it.value() > most) {
                most = it.value();
                background = it.key();
            }
        const auto distance = [](QRgb a, QRgb b) {
            return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
        };
        int ink = 0;
        for (int y = box.top(); y <= box.bottom(); ++y)
            for (int x = box.left(); x <= box.right(); ++x)
                ink += distance(image.pixel(x, y), background) > 120;
        return ink >= std::max(4, box.width() * box.height() / 40);
    }

    // Whether another widget (a menu, a toolbar, a toast) stands over the
    // middle of `box` of paragraph `text`.
    bool coveredByAnother(const ui::WordSelectableText *text, const QRect &box) const
    {
        const QWidget *top = window->childAt(box.center());
        return top && top != text && !text->isAncestorOf(top) && !top->isAncestorOf(text);
    }

    void expectDrawnFaithfully(const QString &step)
    {
        settle(2);
        const std::string name = step.toStdString();
        QString safe = step;
        safe.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]+")), QStringLiteral("-"));
        bool failed = false;

        // (1) On screen: what the X server holds equals a full repaint.
        const QImage shown = screenImage();
        const QImage repainted = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QRect area = toWindow(viewer(), QRectF(viewer()->rect()));
        ASSERT_EQ(shown.size(), repainted.size()) << name;
        if (shown.copy(area) != repainted.copy(area)) {
            failed = true;
            ADD_FAILURE() << "the screen differs from a full repaint after: " << name;
            shown.save(shotPath(QStringLiteral("fail-%1-screen").arg(safe)));
            repainted.save(shotPath(QStringLiteral("fail-%1-repaint").arg(safe)));
        }

        int paragraphs = 0;
        for (int i = 0; i < viewer()->renderedSegments().size(); ++i) {
            const ui::WordSelectableText *text = paragraph(i);
            if (!text)
                continue;
            ++paragraphs;
            const ui::ParagraphTextView &view = text->textView();
            // (2) The paragraph paints as one built anew from the same state.
            const QImage now = paintParagraph(view, false);
            const QImage anew = paintParagraph(view, true);
            if (now != anew) {
                failed = true;
                ADD_FAILURE() << "paragraph " << i << " paints differently from a fresh one after: " << name;
                now.save(shotPath(QStringLiteral("fail-%1-p%2-now").arg(safe).arg(i)));
                anew.save(shotPath(QStringLiteral("fail-%1-p%2-anew").arg(safe).arg(i)));
            }
            // (3) Every word in sight holds ink on screen.
            const QRect visible = toWindow(viewer()->list()->viewport(), QRectF(viewer()->list()->viewport()->rect()));
            for (int w = 0; w < wordCount(i); ++w) {
                const QRect box = wordBox(i, w);
                if (box.isEmpty() || !visible.contains(box) || coveredByAnother(text, box))
                    continue;
                if (!holdsInk(shown, box)) {
                    failed = true;
                    ADD_FAILURE() << "paragraph " << i << " word " << w << " \"" << wordText(i, w).toStdString()
                                  << "\" shows no ink after: " << name;
                }
            }
        }
        EXPECT_GE(paragraphs, 1) << name;
        if (failed)
            shown.save(shotPath(QStringLiteral("fail-%1-window").arg(safe)));
    }

    SavedFilesWorld world;
    QuitSaveFlusher flusher{m_timers};
    MemoryPreferencesStore preferences;
    WindowVersionChecker checker;
    RecentlyOpenedStore recent{preferences};
    std::unique_ptr<AppStateTree> tree;
    std::unique_ptr<TranscriptEditCubit> session;
    std::unique_ptr<QWidget> window;
    std::unique_ptr<ui::ThemeManager> theme;
    QPointer<ui::RouteStack> nav;
    QStringList logged;
    int exportsOpened = 0; // the export popup was asked for
    int backsAsked = 0;    // the page asked to be closed

private:
    QPointer<EditorPage> m_page;
};

// A recording long enough (90 s) that the transcript scrolls in the window.
class LongTranscriptWindowTest : public TranscriptWindowTest {
protected:
    static void SetUpTestSuite()
    {
        EngineSessionTest::SetUpTestSuite();
        writeRecording(90);
    }
};

} // namespace corvane::testing
