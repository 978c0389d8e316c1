#include "home_fixture.h"

#include "editor_ui/views/text_inputs.h"

#include "app/views/home/detail_pane_layout.h"
#include "app/views/home/home_detail_pane_key.h"
#include "editor_ui/views/kit_text.h"
#include "editor_ui/views/vesk_button.h"

#include <QImage>
#include <QLabel>
#include <QPointer>

using namespace corvane;
using namespace corvane::testing;
using namespace std::chrono_literals;

namespace {

Recording podcast(const QString &id, RecordingStatus status = RecordingStatus::ready)
{
    Recording r;
    r.id = id;
    r.status = status;
    return r;
}

HomeDetailOverride contactOverride(const QString &id) { return DetailPaneCubit::StateType::ContactDetailOverride{{id}}; }
HomeDetailOverride recordingOverride(const QString &id)
{
    return DetailPaneCubit::StateType::RecordingDetailOverride{{id}};
}

} // namespace

// The six rules, first match wins, and the key each situation gets.
TEST(DetailPaneChoice, SixRulesInOrderWithTheirKeys)
{
    const NavigationState podcasts{};
    const NavigationState people{NavigationSection::contacts, {}, {}};
    const NavigationState profile{NavigationSection::profile, {}, QStringLiteral("audio")};
    const NavigationState emptyFolder{NavigationSection::folder, QStringLiteral("f1"), {}};
    const auto statusOf = [](const QString &id) -> std::optional<RecordingStatus> {
        if (id == "ready")
            return RecordingStatus::ready;
        if (id == "busy")
            return RecordingStatus::transcribing;
        return std::nullopt;
    };
    struct Case {
        const char *name;
        DetailPaneInputs in;
        DetailPaneKind kind;
        QString id;
        bool back;
        QString key;
    };
    const Case cases[] = {
        {"override contact wins over everything", {profile, contactOverride("c1"), podcast("p1"), "c2", true, statusOf},
         DetailPaneKind::overrideContact, "c1", true, "override-contact-c1"},
        {"ready override", {podcasts, recordingOverride("ready"), podcast("p1"), {}, true, statusOf},
         DetailPaneKind::overrideDetails, "ready", true, "override-rec-ready"},
        {"override still processing has no back", {podcasts, recordingOverride("busy"), {}, {}, true, statusOf},
         DetailPaneKind::overrideProcessing, "busy", false, "override-rec-busy"},
        {"unknown override counts as processing", {podcasts, recordingOverride("gone"), {}, {}, true, statusOf},
         DetailPaneKind::overrideProcessing, "gone", false, "override-rec-gone"},
        {"profile before the selections", {profile, {}, podcast("p1"), "c1", true, statusOf},
         DetailPaneKind::settingsPage, {}, false, "profile-audio"},
        {"selected ready podcast", {people, {}, podcast("p1"), "c1", true, statusOf}, DetailPaneKind::podcastDetails,
         "p1", false, "podcast-p1"},
        {"selected podcast in the pipeline", {podcasts, {}, podcast("p2", RecordingStatus::uploading), {}, true,
                                              statusOf},
         DetailPaneKind::podcastProcessing, "p2", false, "podcast-p2"},
        {"selected person", {people, {}, {}, "c1", false, statusOf}, DetailPaneKind::contact, "c1", false,
         "contact-c1"},
        {"no podcasts: the drop zone", {podcasts, {}, {}, {}, false, statusOf}, DetailPaneKind::importDropZone, {},
         false, "empty"},
        {"empty folder: the drop zone", {emptyFolder, {}, {}, {}, false, statusOf}, DetailPaneKind::importDropZone,
         {}, false, "empty"},
        {"podcasts exist, none selected", {podcasts, {}, {}, {}, true, statusOf}, DetailPaneKind::empty, {}, false,
         "empty"},
        {"people without a selection", {people, {}, {}, {}, false, statusOf}, DetailPaneKind::empty, {}, false,
         "empty"},
    };
    for (const Case &c : cases) {
        const DetailPaneChoice choice = resolveDetailPane(c.in);
        EXPECT_EQ(choice.kind, c.kind) << c.name;
        EXPECT_EQ(choice.id, c.id) << c.name;
        EXPECT_EQ(choice.hasBack, c.back) << c.name;
        EXPECT_EQ(detailPaneSelectionKey(c.in.navigation, c.in.top, c.in.selectedContactId, c.in.selectedPodcast),
                  c.key)
            << c.name;
    }
    EXPECT_EQ(detailPaneSelectionKey({NavigationSection::profile, {}, {}}, {}, {}, {}), "profile-");

    // Which pane has podcasts: the open folder's, else the whole list.
    RecordingState s;
    Recording filed = podcast("p1");
    filed.folderId = QStringLiteral("f2");
    s.watchedPodcasts = {filed};
    EXPECT_FALSE(paneHasPodcasts(emptyFolder, s));
    EXPECT_TRUE(paneHasPodcasts({NavigationSection::folder, QStringLiteral("f2"), {}}, s));
    EXPECT_TRUE(paneHasPodcasts({NavigationSection::folder, {}, {}}, s));
    EXPECT_TRUE(paneHasPodcasts(podcasts, s));
}

TEST(DetailPaneLayoutMetrics, GutterAndContentWidthByPaneWidth)
{
    struct Case {
        double width;
        double gutter, wide, narrow;
    };
    const Case cases[] = {{500, 24, 452, 452}, {2000, 48, 1040, 800}, {0, 48, 0, 0}, {-10, 48, 0, 0},
                          {900, 36, 828, 800}, {40, 24, 0, 0}};
    for (const Case &c : cases) {
        EXPECT_DOUBLE_EQ(DetailPaneLayout::horizontalGutterFor(c.width), c.gutter) << c.width;
        EXPECT_DOUBLE_EQ(DetailPaneLayout::contentMaxWidthFor(false, c.width), c.wide) << c.width;
        EXPECT_DOUBLE_EQ(DetailPaneLayout::contentMaxWidthFor(true, c.width), c.narrow) << c.width;
    }

    // Laid out: the body sits in the centred content column, below the title row.
    for (const auto &[width, narrow, left, bodyWidth] :
         std::vector<std::tuple<int, bool, int, int>>{{500, false, 24, 452}, {2000, false, 480, 1040},
                                                      {2000, true, 600, 800}}) {
        DetailPaneLayoutConfig config;
        config.child = new QWidget;
        config.title = new QWidget;
        config.title->setFixedHeight(30);
        config.narrow = narrow;
        config.headerGap = 10;
        DetailPaneLayout layout(std::move(config));
        layout.resize(width, 700);
        layout.show();
        QCoreApplication::processEvents();
        EXPECT_EQ(layout.body()->geometry().left(), left) << width;
        EXPECT_EQ(layout.body()->width(), bodyWidth) << width;
        // The header reaches above and beside the column, room for its buttons' shadows.
        EXPECT_EQ(layout.body()->geometry().top(), layout.topBar()->geometry().bottom() + 1 + 10) << width;
        EXPECT_EQ(layout.titleRow()->mapTo(&layout, QPoint(0, 0)).y() + layout.titleRow()->layout()->contentsMargins().top(), 24)
            << width;
        EXPECT_EQ(DetailPaneMetrics::of(layout.body()).contentMaxWidth, bodyWidth) << width;
        EXPECT_FALSE(layout.backRow());
    }

    // Only a back action: the back row carries the actions, no title row.
    DetailPaneLayoutConfig back;
    back.onBack = [] {};
    back.actions = {new QWidget};
    back.child = new QWidget;
    DetailPaneLayout withBack(std::move(back));
    EXPECT_TRUE(withBack.backRow());
    EXPECT_FALSE(withBack.titleRow());
    EXPECT_FALSE(DetailPaneMetrics::maybeOf(&withBack)->narrow);
    QWidget orphan;
    EXPECT_FALSE(DetailPaneMetrics::maybeOf(&orphan));
    EXPECT_THROW(DetailPaneMetrics::of(&orphan), std::logic_error);
}

// The deleted item's bar keeps its whole message on its one line: where the
// pane is narrow (472: the pane at the window's least size) the line is
// drawn smaller rather than cut, the bar keeps its height and the buttons
// stay inside it.
TEST(DeletedItemBannerLayout, TheMessageIsScaledDownWholeAtNarrowWidths)
{
    const QString message = QStringLiteral("This podcast was deleted yesterday and will be permanently removed in 29 days.");
    // The white ink of the message: its bounding box inside the text's box.
    const auto ink = [](DeletedItemBanner *banner, ui::KitText *text) {
        const QImage image = banner->grab(text->geometry()).toImage();
        QRect box;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qGray(image.pixel(x, y)) > 200)
                    box |= QRect(x, y, 1, 1);
        return box;
    };
    int fullInkHeight = 0;
    for (const auto &[width, scaled] : std::vector<std::pair<int, bool>>{{1300, false}, {700, true}, {472, true}}) {
        SCOPED_TRACE(width);
        DetailPaneLayoutConfig config;
        config.child = new QWidget;
        config.banner = new DeletedItemBanner(message, [] {}, [] {});
        DeletedItemBanner *banner = config.banner;
        DetailPaneLayout layout(std::move(config));
        layout.resize(width, 700);
        layout.show();
        QCoreApplication::processEvents();
        auto *text = banner->findChild<ui::KitText *>(QStringLiteral("banner-message"));
        ASSERT_TRUE(text);
        EXPECT_EQ(text->text(), message);
        EXPECT_EQ(banner->width(), width);
        EXPECT_EQ(banner->height(), 56);
        EXPECT_TRUE(banner->rect().contains(text->geometry())) << "the message runs out of the bar";
        for (auto *button : banner->findChildren<ui::VeskButton *>())
            EXPECT_TRUE(banner->rect().contains(button->geometry())) << button->config().label->toStdString();
        EXPECT_GE(layout.body()->geometry().top(), banner->geometry().bottom() + 1);

        const QRect drawn = ink(banner, text);
        ASSERT_FALSE(drawn.isEmpty());
        EXPECT_LE(drawn.right(), text->width() - 1);
        if (!scaled) {
            fullInkHeight = drawn.height();
            EXPECT_LT(drawn.width(), text->width() - 20) << "room to spare at full size";
        } else {
            // Smaller glyphs, the line still reaching across the box (an
            // ellipsis would keep the glyphs' size).
            EXPECT_LT(drawn.height(), fullInkHeight * 0.9);
            EXPECT_GT(drawn.width(), text->width() * 0.9);
        }
    }
}

// Content given before the pane's first frame is built after that frame (or
// when the fade in starts, if no frame comes first), the old content going at
// once; a later maker replaces an earlier one; once painted, content is built
// at once.
TEST(DetailPaneFadeFirstFrame, ContentWaitsForTheFirstFrameOrTheFadeIn)
{
    struct Case {
        const char *name;
        bool shown; // painted before the fade's delay is up
    };
    for (const Case &c : {Case{"painted first", true}, Case{"never painted", false}}) {
        SCOPED_TRACE(c.name);
        FakeClock clock;
        FakeTimerFactory timers(clock);
        DetailPaneFade fade(ui::KitTime{clock, timers});
        fade.resize(400, 300);
        auto *old = new QWidget;
        fade.showContent("empty", old);
        QPointer<QWidget> oldGone(old);
        int firstMade = 0, made = 0;
        fade.showContentWhenPainted("podcast-p1", [&] { return ++firstMade, new QWidget; });
        fade.showContentWhenPainted("podcast-p1", [&] {
            ++made;
            auto *w = new QWidget;
            w->setObjectName("made");
            return w;
        });
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(oldGone);
        EXPECT_FALSE(fade.content());
        EXPECT_TRUE(fade.hasPendingContent());
        EXPECT_EQ(fade.key(), "podcast-p1");
        EXPECT_TRUE(fade.isWaiting());
        EXPECT_DOUBLE_EQ(fade.opacity(), 0.0);
        if (c.shown) {
            fade.show();
            ASSERT_TRUE(waitUntil([&] { return made == 1; }, 5s));
            EXPECT_TRUE(fade.isWaiting()); // built within the wait, still unseen
        } else {
            for (int i = 0; i < 5; ++i)
                QCoreApplication::processEvents();
            EXPECT_EQ(made, 0);
            timers.advance(60ms);
            EXPECT_EQ(made, 1);
        }
        EXPECT_EQ(firstMade, 0);
        ASSERT_TRUE(fade.content());
        EXPECT_EQ(fade.content()->objectName(), "made");
        EXPECT_FALSE(fade.hasPendingContent());
        timers.advance(280ms);
        EXPECT_DOUBLE_EQ(fade.opacity(), 1.0);
        EXPECT_EQ(made, 1);

        if (c.shown) {
            // Painted: the next content is built at once, under a new fade.
            fade.showContentWhenPainted("podcast-p2", [] {
                auto *w = new QWidget;
                w->setObjectName("second");
                return w;
            });
            ASSERT_TRUE(fade.content());
            EXPECT_EQ(fade.content()->objectName(), "second");
            EXPECT_DOUBLE_EQ(fade.opacity(), 0.0);
        }
    }
}

using HomeDetailPaneTest = HomeFixture;

// A new selection shows an empty pane for 60 ms, then fades in over 220 ms;
// a new state of the same podcast (its status changing) does not fade.
TEST_F(HomeDetailPaneTest, SelectionChangeWaitsThenFadesAndTheSamePodcastDoesNot)
{
    serverPodcast("p1", "First", "2026-03-01T10:00:00Z", 400);
    serverPodcast("p2", "Second", "2026-03-02T10:00:00Z");
    HomePage &home = openHome();
    ASSERT_TRUE(watchedCount(2));
    settle();
    ASSERT_TRUE(selectedId());
    DetailPaneFade *fade = home.detailPane();
    EXPECT_DOUBLE_EQ(fade->opacity(), 1.0);

    const QString other = *selectedId() == "p1" ? "p2" : "p1";
    click(other);
    ASSERT_EQ(selectedId(), other);
    EXPECT_EQ(fade->key(), "podcast-" + other);
    EXPECT_TRUE(fade->isWaiting());
    EXPECT_DOUBLE_EQ(fade->opacity(), 0.0);
    timers.advance(59ms);
    EXPECT_DOUBLE_EQ(fade->opacity(), 0.0);
    timers.advance(1ms);
    EXPECT_FALSE(fade->isWaiting());
    timers.advance(110ms);
    EXPECT_GT(fade->opacity(), 0.3);
    EXPECT_LT(fade->opacity(), 1.0);
    timers.advance(110ms);
    EXPECT_DOUBLE_EQ(fade->opacity(), 1.0);

    // p1 finishes processing on the server: same key, its details replace the
    // processing view without a fade.
    click("p1");
    settle();
    EXPECT_EQ(home.detailChoice().kind, DetailPaneKind::podcastProcessing);
    EXPECT_EQ(fade->content()->objectName(), "RecordingProcessingView");
    serverPodcast("p1", "First", "2026-03-01T10:00:00Z", 600);
    ASSERT_TRUE(waitUntil([&] { return home.detailChoice().kind == DetailPaneKind::podcastDetails; }));
    QWidget *content = fade->content();
    EXPECT_EQ(content->objectName(), "PodcastDetailsPage");
    EXPECT_FALSE(fade->isWaiting());
    EXPECT_DOUBLE_EQ(fade->opacity(), 1.0);
    auto *title = content->findChild<ui::InlineEditableText *>("podcast-details-title");
    ASSERT_TRUE(title);
    EXPECT_EQ(title->text(), "First");

    // Leaving for People (nobody to select) is a new key: empty, then fade.
    navigation().navigateToContacts();
    EXPECT_EQ(fade->key(), "empty");
    EXPECT_DOUBLE_EQ(fade->opacity(), 0.0);
    timers.advance(280ms);
    EXPECT_DOUBLE_EQ(fade->opacity(), 1.0);
}

// With no podcasts the pane is the import drop zone; the first podcast to
// arrive is selected and its summary replaces the zone.
TEST_F(HomeDetailPaneTest, FirstPodcastReplacesTheDropZone)
{
    HomePage &home = openHome();
    ASSERT_TRUE(waitUntil([&] { return !recordings().state().isLoading; }));
    settle();
    EXPECT_EQ(home.detailChoice().kind, DetailPaneKind::importDropZone);
    EXPECT_EQ(home.detailPane()->content()->objectName(), "ImportDropZone");
    EXPECT_TRUE(podcastList()->emptyView()->isVisible());

    serverPodcast("first", "<img src=file:///etc/passwd> & <b>bold</b>", "2026-04-01T09:00:00Z");
    ASSERT_TRUE(waitUntil([&] { return selectedId() == QStringLiteral("first"); }));
    settle();
    EXPECT_EQ(home.detailChoice().kind, DetailPaneKind::podcastDetails);
    // Synced text shows as the characters it is made of.
    auto *title = home.detailPane()->content()->findChild<ui::InlineEditableText *>("podcast-details-title");
    ASSERT_TRUE(title);
    EXPECT_EQ(title->text(), "<img src=file:///etc/passwd> & <b>bold</b>");
    ui::BaseCard *card = podcastList()->cardFor("first");
    ASSERT_TRUE(card);
    EXPECT_EQ(card->findChild<ui::KitText *>("card-title")->text(), "<img src=file:///etc/passwd> & <b>bold</b>");
    EXPECT_TRUE(card->config().isSelected);
    for (QLabel *label : window->findChildren<QLabel *>()) {
        EXPECT_NE(label->textFormat(), Qt::RichText) << label->text().toStdString();
    }
}
