// A click on a word of a 30,000-word transcript (2,000 paragraphs) until the
// window's repaint shows that word as the played one, in a real top-level
// window on an X server. The click (press, then release) goes to the QWindow
// at window coordinates, as the fixture of the window tests sends it; the
// time runs from the release, when the click is complete and the paragraph
// acts on it, until the window has painted and flushed the frame in which
// the paragraph draws the clicked word as played: the caret placed, the
// playhead asked to follow two frames later, the session's answer (a seek
// event, one turn of the event loop later, as the engine's reply arrives)
// and the repaint of the dirty region. A frame ends when the window's
// update request (or expose) has been handled, that is after Qt's backing
// store flushed it to the X server.
//
// Beside it, from the same clicks: the time until the first frame that
// repainted the clicked paragraph at all (the caret placed).
//
//   xvfb-run -a -s "-screen 0 1600x1000x24" build/bin/bench_transcript_click [clicks, default 80]
//
// With CORVANE_CLICK_TRACE set, the first clicks also list the events the
// event loop handled after the release and the paints inside them, each
// with its start and length: where the time of a click goes.
#include "fake_viewer_delegate.h"
#include "sample_transcript.h"

#include "editor_ui/selection/paragraph_text_view.h"
#include "editor_ui/selection/word_selectable_text.h"
#include "editor_ui/tokens/brand_theme_palette.h"
#include "editor_ui/transcript/transcript_paragraph_item.h"
#include "editor_ui/transcript/transcript_viewer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPaintEvent>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace corvane::ui;
using namespace corvane::ui::bench;

namespace {


// The session's side of a click: the word is highlighted at once, and the
// playhead's move is answered with a seek event, as the engine's reply.
class ClickingDelegate : public FakeViewerDelegate {
public:
    void setHighlight(qint64 stateIndex) override { activeStateIndex = stateIndex; }
    QCoro::Task<void> goToStateIndex(qint64 stateIndex, bool) override
    {
        activeStateIndex = stateIndex;
        seekEvents.add(corvane::ui::SeekEvent{double(stateIndex) * 0.4, stateIndex});
        co_return;
    }
};

// Calls back when a top-level window has handled a repaint (an update
// request or an expose): its frame is painted and flushed. While `since` is
// set (CORVANE_CLICK_TRACE), it notes each event handled from the event
// loop and each paint, with its start and length in ms from `since`.
class FrameWatchingApp : public QApplication {
public:
    using QApplication::QApplication;
    std::function<void()> frameDone;
    QElapsedTimer *since = nullptr;
    std::vector<QString> trace;

    bool notify(QObject *receiver, QEvent *event) override
    {
        const QEvent::Type type = event->type();
        bool frame = false;
        if (type == QEvent::UpdateRequest || type == QEvent::Expose) {
            const auto *widget = qobject_cast<QWidget *>(receiver);
            frame = (widget && widget->isWindow()) || receiver->isWindowType();
        }
        const bool traced = since && (m_depth == 0 || type == QEvent::Paint);
        const double start = since ? double(since->nsecsElapsed()) / 1e6 : 0;
        QString what = traced ? QStringLiteral("%1 %2").arg(int(type)).arg(QLatin1String(receiver->metaObject()->className()))
                              : QString();
        if (traced && type == QEvent::Paint) {
            const QRect r = static_cast<QPaintEvent *>(event)->rect();
            what = QStringLiteral("    paint %1x%2 of %3").arg(r.width()).arg(r.height()).arg(QLatin1String(receiver->metaObject()->className()));
        }
        ++m_depth;
        const bool handled = QApplication::notify(receiver, event);
        --m_depth;
        if (traced) {
            const double length = double(since->nsecsElapsed()) / 1e6 - start;
            if (length > 0.05 || type == QEvent::Paint)
                trace.push_back(QStringLiteral("  %1 +%2 ms  %3").arg(start, 0, 'f', 2).arg(length, 0, 'f', 2).arg(what));
        }
        if (frame && frameDone)
            frameDone();
        return handled;
    }

private:
    int m_depth = 0;
};

EditorStrings strings()
{
    EditorStrings s;
    s.unknownSpeakerLabel = QStringLiteral("Unknown");
    s.errorPrefix = QStringLiteral("Error:");
    return s;
}

struct Stats {
    double p50 = 0, p95 = 0, min = 0, max = 0;
};

Stats statsOf(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const auto at = [&](double q) { return v[std::min(v.size() - 1, size_t(q * double(v.size() - 1) + 0.5))]; };
    return {at(0.5), at(0.95), v.front(), v.back()};
}

void processFor(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    FrameWatchingApp app(argc, argv);
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) {
        std::fprintf(stderr, "bench_transcript_click: needs an X server (run under xvfb-run)\n");
        return 2;
    }
    const int clicks = argc > 1 ? std::max(10, QString::fromLocal8Bit(argv[1]).toInt()) : 80;
    BrandThemePalette::activate(BrandThemePalette::blue());

    ClickingDelegate delegate;
    delegate.segments = sampleTranscript();
    QWidget window;
    window.setWindowTitle(QStringLiteral("Transcript click bench"));
    window.resize(1300, 800);
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *viewer = new EditorTranscriptViewer(delegate, TranscriptViewerConfig{}, strings(), nullptr);
    layout->addWidget(viewer);
    window.move(20, 20);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window, 5000)) {
        std::fprintf(stderr, "bench_transcript_click: the window was never exposed\n");
        return 1;
    }
    window.activateWindow();
    QApplication::setActiveWindow(&window);
    (void)QTest::qWaitForWindowActive(&window, 5000);
    viewer->setEditorReady(true);
    QElapsedTimer opening;
    opening.start();
    while (!viewer->isFullyRendered() && opening.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    processFor(300);
    QWindow *qwindow = window.windowHandle();

    // The shown paragraphs whose words lie fully in view.
    const auto visibleParagraphs = [&] {
        std::vector<WordSelectableText *> out;
        const QRect view(viewer->list()->viewport()->mapTo(&window, QPoint()), viewer->list()->viewport()->size());
        for (int i = 0; i < viewer->renderedSegments().size(); ++i) {
            TranscriptParagraphItem *item = viewer->item(i);
            WordSelectableText *text = item ? item->selectableText() : nullptr;
            if (!text || !text->isVisible())
                continue;
            const QRect box(text->mapTo(&window, QPoint()), text->size());
            if (view.contains(box))
                out.push_back(text);
        }
        return out;
    };

    std::vector<double> toPlayed, toFirstPaint;
    int missed = 0;
    for (int n = 0; n < clicks; ++n) {
        const std::vector<WordSelectableText *> shown = visibleParagraphs();
        if (shown.empty()) {
            std::fprintf(stderr, "bench_transcript_click: no paragraph in view\n");
            return 1;
        }
        WordSelectableText *paragraph = shown[size_t(n) % shown.size()];
        const int word = (n * 7 + 3) % kWordsEach;
        const std::vector<TextRange> &words = paragraph->config().wordBoundaries;
        const ParagraphTextView &view = paragraph->textView();
        const std::optional<QRectF> box = view.wordRenderedRect(words[size_t(word)]);
        if (!box) {
            ++missed;
            continue;
        }
        const QPoint at = view.mapTo(&window, box->center().toPoint());
        QTest::mouseMove(qwindow, at);
        processFor(30);
        QTest::mousePress(qwindow, Qt::LeftButton, {}, at);
        processFor(30);

        // The frames from the release on: the first that painted the
        // paragraph, and the one that painted the word as played.
        QElapsedTimer clock;
        bool paintedParagraph = false, paintedPlayed = false;
        std::optional<double> firstPaint, played;
        struct PaintSpy : QObject {
            const ParagraphTextView *view = nullptr;
            int word = 0;
            bool *painted = nullptr, *playedNow = nullptr;
            bool eventFilter(QObject *watched, QEvent *event) override
            {
                if (watched == view && event->type() == QEvent::Paint) {
                    *painted = true;
                    *playedNow = *playedNow || view->input().styled.activeWordIndex == word;
                }
                return false;
            }
        } spy;
        spy.view = &view;
        spy.word = word;
        spy.painted = &paintedParagraph;
        spy.playedNow = &paintedPlayed;
        ParagraphTextView *painted = paragraph->findChild<ParagraphTextView *>();
        if (painted)
            painted->installEventFilter(&spy);
        app.frameDone = [&] {
            if (paintedParagraph && !firstPaint)
                firstPaint = double(clock.nsecsElapsed()) / 1e6;
            if (paintedPlayed && !played)
                played = double(clock.nsecsElapsed()) / 1e6;
        };
        clock.start();
        const bool tracing = qEnvironmentVariableIsSet("CORVANE_CLICK_TRACE") && n < 6;
        if (tracing) {
            app.trace.clear();
            app.since = &clock;
        }
        QTest::mouseRelease(qwindow, Qt::LeftButton, {}, at);
        while (!played && clock.elapsed() < 2000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        app.frameDone = nullptr;
        if (tracing) {
            app.since = nullptr;
            std::printf("click %d: played at %.2f ms, first paint %.2f ms, scrolled to %d\n", n, played.value_or(-1),
                        firstPaint.value_or(-1), viewer->list()->scrollOffset());
            for (const QString &line : app.trace)
                std::printf("%s\n", qPrintable(line));
        }
        if (painted)
            painted->removeEventFilter(&spy);
        if (!played || !firstPaint) {
            ++missed;
        } else {
            toPlayed.push_back(*played);
            toFirstPaint.push_back(*firstPaint);
        }
        processFor(450); // never a double click
    }
    if (toPlayed.empty()) {
        std::fprintf(stderr, "bench_transcript_click: no click was seen painted\n");
        return 1;
    }
    const Stats a = statsOf(toPlayed), b = statsOf(toFirstPaint);
    std::printf("clicks: %zu measured, %d not seen painted, %d paragraphs, %d words\n", toPlayed.size(), missed,
                kParagraphs, kParagraphs * kWordsEach);
    std::printf("click on a word until the frame that shows it played: p50 %.2f ms (min %.2f, max %.2f) p95 %.2f ms\n",
                a.p50, a.min, a.max, a.p95);
    std::printf("click on a word until the first frame that repaints its paragraph: p50 %.2f ms (min %.2f, max %.2f) "
                "p95 %.2f ms\n",
                b.p50, b.min, b.max, b.p95);
    return missed > clicks / 10 ? 1 : 0;
}
