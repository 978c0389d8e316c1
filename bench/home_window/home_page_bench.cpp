// The home window opened on a library of 10,000 podcasts, as the application
// opens it: the home page over the app-wide holders, whose recordings holder
// runs the list query on the local database, until the podcast list holds
// every podcast and the window has painted; then scrolling frames of its
// list. Beside it, in the same run, Qt's stock QListView over a list model
// filled by the same query, timed the same way.
//
//   bench_home_page [rounds, default 5]
//
// Runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise (for
// example xcb under xvfb-run).
#include "bench_wait.h"

#include "app/migrations/migrator.h"
#include "app/models/local_tables.h"
#include "app/services/preferences/preferences_store.h"
#include "app/state/app_state_tree.h"
#include "app/state/library/recording_cubit.h"
#include "app/state/sync_session.h"
#include "app/views/home/home_page.h"
#include "app/views/home/podcast_list.h"
#include "editor_ui/runtime/theme_manager.h"
#include "editor_ui/runtime/virtual_list.h"
#include "platform/sync/sync_database.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QElapsedTimer>
#include <QListView>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <cstdio>
#include <functional>
#include <memory>

using namespace corvane;
using namespace corvane::bench;

namespace {

constexpr int kCount = 10000;
constexpr int kFrames = 200;
constexpr int kStep = 120;

class BenchSession final : public SyncSessionHolder {
public:
    SyncSessionSnapshot snapshot() const override
    {
        return {PowerSyncStatus::connected, true, true, std::nullopt, std::nullopt, true};
    }
    void init() override {}
    std::optional<QString> getUserId() const override { return QStringLiteral("alice"); }
    std::shared_ptr<sync::SyncDatabase> database() const override { return db; }
    void close() override {}
    std::shared_ptr<sync::SyncDatabase> db;
};

// The list query of the recordings holder.
const QString kListSql = QStringLiteral(
    "SELECT id, title, owner_id, folder_id, created_at, upload_progress, last_modified, status, processing_error, "
    "summary, transcript_file_id, veskproj_file_id, working_state_file_id, named_states_file_id, "
    "arrangement_state_file_id, detector_state_file_id, duration, deleted_at FROM recordings "
    "WHERE owner_id = ? AND deleted_at IS NULL ORDER BY created_at DESC");

QCoro::Task<void> fill(sync::SyncDatabase &db)
{
    for (int start = 0; start < kCount; start += 500) {
        QList<QVariantList> rows;
        for (int i = start; i < start + 500; ++i)
            rows << QVariantList{QStringLiteral("rec-%1").arg(i, 5, 10, QLatin1Char('0')), QStringLiteral("alice"),
                                 i % 3 == 0 ? QStringLiteral("Episode %1: a longer title that wraps over two lines of "
                                                             "the card").arg(i)
                                            : QStringLiteral("Episode %1").arg(i),
                                 QStringLiteral("A summary of episode %1").arg(i),
                                 QStringLiteral("2026-01-01 00:00:%1").arg(i % 60, 2, 10, QLatin1Char('0')),
                                 QStringLiteral("ready")};
        std::function<void(sync::SqlContext &)> insert = [rows](sync::SqlContext &tx) {
            for (const auto &row : rows)
                tx.execute(QStringLiteral("INSERT INTO recordings (id, owner_id, title, summary, created_at, status) "
                                          "VALUES (?, ?, ?, ?, ?, ?)"),
                           row);
        };
        auto write = db.writeTransaction(insert);
        co_await std::move(write);
    }
    // Written as local rows; there is no server to send them to.
    auto drop = db.execute(QStringLiteral("DELETE FROM ps_crud"));
    co_await std::move(drop);
}

// The titles as a plain list model: what a stock QListView shows.
class PodcastTitles final : public QAbstractListModel {
public:
    PodcastTitles(QList<Recording> podcasts, QObject *parent)
        : QAbstractListModel(parent), m_podcasts(std::move(podcasts))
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

struct Round {
    double openMs = 0;
    std::vector<double> frames;
};

// Scrolls `bar` by kStep per frame and paints `window` synchronously after
// each step; posted work runs between frames.
std::vector<double> scrollFrames(QWidget &window, QScrollBar *bar)
{
    std::vector<double> frames;
    QElapsedTimer clock;
    for (int i = 0; i < kFrames; ++i) {
        QCoreApplication::processEvents();
        clock.start();
        bar->setValue(std::min(bar->maximum(), bar->value() + kStep));
        window.repaint();
        frames.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    return frames;
}

// The home page: from its construction (the recordings holder is made then
// and starts its query) to a painted window with all podcasts in its list.
Round homePage(const std::shared_ptr<sync::SyncDatabase> &db)
{
    MemoryPreferencesStore preferences;
    AppStateTree::Dependencies deps;
    deps.preferences = &preferences;
    deps.createSyncSession = [db] {
        auto s = std::make_unique<BenchSession>();
        s->db = db;
        return s;
    };
    AppStateTree tree(std::move(deps));
    tree.syncSession();
    ui::ThemeManager theme(ui::Brightness::light, ui::BrandThemePalette::active());
    QWidget window;
    window.resize(1300, 768);
    theme.attach(&window);
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    window.show();
    QCoreApplication::processEvents();

    Round r;
    QElapsedTimer clock;
    clock.start();
    auto *page = new HomePage(tree);
    layout->addWidget(page);
    PodcastList *list = nullptr;
    runUntil([&] {
        list = page->findChild<PodcastList *>();
        return list && list->config().podcasts.size() == kCount;
    });
    QCoreApplication::processEvents();
    window.repaint();
    r.openMs = double(clock.nsecsElapsed()) / 1e6;
    r.frames = scrollFrames(window, list->list()->verticalScrollBar());
    delete page;
    tree.closeAll();
    return r;
}

// Baseline: the same query into a list model under a stock QListView in the
// same window, from the query's start to the painted window.
Round stockListView(sync::SyncDatabase &db)
{
    ui::ThemeManager theme(ui::Brightness::light, ui::BrandThemePalette::active());
    QWidget window;
    window.resize(1300, 768);
    theme.attach(&window);
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    window.show();
    QCoreApplication::processEvents();

    Round r;
    QElapsedTimer clock;
    clock.start();
    const sync::Rows rows = wait(db.getAll(kListSql, {QVariant(QStringLiteral("alice"))}));
    auto *view = new QListView;
    view->setUniformItemSizes(true);
    view->setModel(new PodcastTitles(Recording::fromRows(rows), view));
    layout->addWidget(view);
    QCoreApplication::processEvents();
    window.repaint();
    r.openMs = double(clock.nsecsElapsed()) / 1e6;
    if (view->model()->rowCount() != kCount)
        std::printf("the stock list has %d rows\n", view->model()->rowCount());
    r.frames = scrollFrames(window, view->verticalScrollBar());
    return r;
}

void print(const char *name, const std::vector<Round> &rounds)
{
    std::vector<double> open, frames;
    for (const Round &r : rounds) {
        open.push_back(r.openMs);
        frames.insert(frames.end(), r.frames.begin(), r.frames.end());
    }
    const Percentiles o = percentiles(open);
    const Percentiles f = percentiles(frames);
    std::printf("%-44s open p50 %7.1f ms (min %7.1f, max %7.1f)  frame p50 %6.2f  p95 %6.2f  max %6.2f ms\n", name,
                o.p50, *std::min_element(open.begin(), open.end()), o.max, f.p50, f.p95, f.max);
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ui::BrandThemePalette::activate(ui::BrandThemePalette::blue());
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;

    QTemporaryDir dir;
    auto db = std::make_shared<sync::SyncDatabase>(dir.filePath(QStringLiteral("home.db")), localTables());
    waitVoid(db->initialize());
    waitVoid(migrate(*db));
    waitVoid(fill(*db));

    std::vector<Round> home, stock;
    for (int i = 0; i <= rounds; ++i) { // the first round warms caches (fonts, icons, pages of the database)
        Round h = homePage(db);
        Round s = stockListView(*db);
        if (i == 0)
            continue;
        home.push_back(std::move(h));
        stock.push_back(std::move(s));
    }
    std::printf("%d podcasts, %d rounds, %d frames of %d px each, window 1300 x 768\n", kCount, rounds, kFrames,
                kStep);
    print("home page with its query", home);
    print("baseline: query into a QListView over a model", stock);
    return 0;
}
