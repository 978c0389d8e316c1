// The home window's podcast list with 10,000 podcasts: the time from an
// empty list to its first painted frame, and the time of each scrolling
// frame (scroll by 120 px, lay out, paint), beside two baselines measured in
// the same run: Qt's stock QListView over a model of 10,000 titles, and the
// same cards built eagerly in a plain column (1,000 of them, as 10,000 take
// too long to be a useful comparison).
#include "app/views/home/podcast_list.h"
#include "editor_ui/runtime/theme_manager.h"
#include "editor_ui/runtime/virtual_list.h"
#include "editor_ui/views/cards.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QAbstractListModel>
#include <QListView>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace corvane;

namespace {

constexpr int kCount = 10000;
constexpr int kFrames = 300;
constexpr int kStep = 120;

QList<Recording> podcasts(int count)
{
    QList<Recording> out;
    out.reserve(count);
    for (int i = 0; i < count; ++i) {
        Recording r;
        r.id = QStringLiteral("rec-%1").arg(i, 5, 10, QLatin1Char('0'));
        r.title = i % 3 == 0 ? QStringLiteral("Episode %1: a longer title that wraps over two lines of the card").arg(i)
                             : QStringLiteral("Episode %1").arg(i);
        r.createdAt = QStringLiteral("2026-03-%1T10:00:00Z").arg(1 + i % 28, 2, 10, QLatin1Char('0'));
        r.status = RecordingStatus::ready;
        out.append(r);
    }
    return out;
}

// The titles as a plain list model: what a stock QListView shows.
class PodcastTitles final : public QAbstractListModel {
public:
    PodcastTitles(const QList<Recording> &podcasts, QObject *parent)
        : QAbstractListModel(parent), m_podcasts(podcasts)
    {
    }
    int rowCount(const QModelIndex &parent) const override { return parent.isValid() ? 0 : int(m_podcasts.size()); }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (role != Qt::DisplayRole || !index.isValid())
            return {};
        return m_podcasts[index.row()].title;
    }

private:
    QList<Recording> m_podcasts;
};

struct Stats {
    double openMs = 0;
    double p50 = 0, p95 = 0, max = 0;
    int liveRows = -1;
};

double percentile(std::vector<double> v, double q)
{
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(q * double(v.size())))];
}

// Opens `make()` in a 259 by 768 window and scrolls its bar.
Stats measure(const std::function<QWidget *()> &make, const std::function<QScrollBar *(QWidget *)> &bar,
              const std::function<int(QWidget *)> &live = {})
{
    ui::ThemeManager theme(ui::Brightness::light, ui::BrandThemePalette::active());
    QWidget window;
    window.resize(259, 768);
    theme.attach(&window);
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    window.show();
    QCoreApplication::processEvents();

    Stats s;
    QElapsedTimer clock;
    clock.start();
    QWidget *view = make();
    layout->addWidget(view);
    QCoreApplication::processEvents();
    window.repaint();
    s.openMs = double(clock.nsecsElapsed()) / 1e6;

    // A frame: the scroll (rows come and go, are built and placed), then one
    // synchronous paint of the window. Posted work runs between frames.
    std::vector<double> frames;
    double scrollMs = 0;
    QScrollBar *scroll = bar(view);
    for (int i = 0; i < kFrames; ++i) {
        QCoreApplication::processEvents();
        clock.restart();
        scroll->setValue(std::min(scroll->maximum(), scroll->value() + kStep));
        scrollMs += double(clock.nsecsElapsed()) / 1e6;
        window.repaint();
        frames.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    if (qEnvironmentVariableIsSet("BENCH_SPLIT"))
        std::printf("  (scroll %.2f ms a frame)\n", scrollMs / kFrames);
    s.p50 = percentile(frames, 0.5);
    s.p95 = percentile(frames, 0.95);
    s.max = *std::max_element(frames.begin(), frames.end());
    if (live)
        s.liveRows = live(view);
    return s;
}

void print(const char *name, int count, const Stats &s)
{
    std::printf("%-34s %6d  open %8.1f ms  frame p50 %6.2f  p95 %6.2f  max %6.2f ms", name, count, s.openMs, s.p50,
                s.p95, s.max);
    if (s.liveRows >= 0)
        std::printf("  rows built %d", s.liveRows);
    std::printf("\n");
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ui::BrandThemePalette::activate(ui::BrandThemePalette::blue());
    const QList<Recording> all = podcasts(kCount);

    std::printf("%d frames of %d px each, window 259 x 768\n", kFrames, kStep);
    for (int run = 0; run < 2; ++run) { // the first run warms caches (fonts, icons)
        const Stats list = measure(
            [&] {
                PodcastListConfig c;
                c.podcasts = all;
                c.selectedId = all[3].id;
                c.onClick = [](const Recording &, const QList<Recording> &) {};
                return new PodcastList(std::move(c));
            },
            [](QWidget *w) { return static_cast<PodcastList *>(w)->list()->verticalScrollBar(); },
            [](QWidget *w) { return static_cast<PodcastList *>(w)->list()->liveRowCount(); });
        const Stats stock = measure(
            [&] {
                auto *w = new QListView;
                w->setUniformItemSizes(true);
                auto *model = new PodcastTitles(all, w);
                w->setModel(model);
                return w;
            },
            [](QWidget *w) { return static_cast<QListView *>(w)->verticalScrollBar(); });
        const Stats eager = measure(
            [&] {
                auto *area = new QScrollArea;
                area->setWidgetResizable(true);
                auto *column = new QWidget;
                auto *v = new QVBoxLayout(column);
                for (int i = 0; i < 1000; ++i) {
                    ui::BaseCardConfig c;
                    c.title = all[i].title;
                    c.titleMaxLines = 3;
                    v->addWidget(new ui::BaseCard(std::move(c)));
                }
                area->setWidget(column);
                return area;
            },
            [](QWidget *w) { return static_cast<QScrollArea *>(w)->verticalScrollBar(); });
        if (run == 0)
            continue;
        print("PodcastList (cards in view only)", kCount, list);
        print("baseline: QListView over a model", kCount, stock);
        print("baseline: every card built", 1000, eager);
    }
    return 0;
}
