// Pictures of the People list with a person's page, and of Recently Deleted
// (build/gallery/people_*.png), where a person can look at them.
#include "people_fixture.h"

#include "app/views/home/detail_pane_fade.h"
#include "app/views/people/contact_detail_page.h"
#include "app/views/people/contact_edit_form.h"
#include "editor_ui/views/cards.h"

#include <QDir>

using namespace corvane;
using namespace corvane::testing;

namespace {

// Adds to PeopleFixture one helper that stores recordings with chosen speakers and two that take
// pictures. restPointer() comes before each shoot(), so that no card is caught in its hovered
// look.
class PeopleScreenshotTest : public PeopleFixture {
protected:
    // The number becomes the last digit of the id, so single digits keep its usual length: spk(3)
    // ends in 000000000003. The same number must be used in a transcript and in a voice embedding
    // for the two to meet.
    static QString spk(int n) { return QStringLiteral("5f0c2a9e-1b7d-4c3e-9a21-00000000000%1").arg(n); }

    // Writes a recording of alice's straight into the server's store. Its transcript gets one line
    // per speaker, each opening with that voice's id in brackets, so {1, 2} gives two lines. A
    // failed write ends only this helper, not the test that called it.
    void spoken(const QString &id, const QString &title, const QString &createdAt, const QString &summary,
                QList<int> speakers, std::optional<QString> folderId = std::nullopt)
    {
        QString text;
        for (int n : speakers)
            text += "[" + spk(n) + "] words\n";
        QJsonObject row{{"owner_id", "alice"}, {"title", title}, {"status", "600"}, {"created_at", createdAt},
                        {"transcript_text", text}, {"summary", summary}};
        // Without a folder the key is left out altogether rather than written empty.
        if (folderId)
            row.insert("folder_id", *folderId);
        ASSERT_EQ(m_cloud->store().put("alice", "recordings", id, row), cloud::WriteStatus::Ok);
    }

    void restPointer()
    {
        // Panes of the previous section go first.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The pointer goes to the corner, five pixels inside the window's lower right edge.
        QTest::mouseMove(window.get(), QPoint(window->width() - 5, window->height() - 5));
        for (auto *card : window->findChildren<ui::BaseCard *>())
            if (card->isHovered()) {
                // A card that still counts itself hovered after the move is sent a Leave event by
                // hand.
                QEvent leave(QEvent::Leave);
                QApplication::sendEvent(card, &leave);
            }
        settle();
    }

    // Saves the window as people_<name>.png, so "list" becomes people_list.png.
    void shoot(const QString &name)
    {
        QDir().mkpath(QStringLiteral(CORVANE_GALLERY_DIR));
        const QImage shot = window->grab().toImage();
        ASSERT_TRUE(shot.save(QStringLiteral(CORVANE_GALLERY_DIR "/people_") + name + QStringLiteral(".png")));
        // The image is measured in device pixels and the window in logical ones, so this holds
        // only at a scale of 1.
        EXPECT_EQ(shot.size(), window->size());
    }
};

} // namespace

TEST_F(PeopleScreenshotTest, WritesPeopleAndRecentlyDeleted)
{
    makeTree();
    runTask(tree->folders().createFolder("#8B5CF6", "Interviews"));
    runTask(tree->folders().createFolder("#8B5CF6", "Weekly"));
    // Both folders must be in the state before the loop below can find one of them by its title.
    ASSERT_TRUE(waitUntil([&] { return tree->folders().state().folders.size() == 2; }));
    QString interviews;
    for (const Folder &f : tree->folders().state().folders)
        if (f.title == "Interviews")
            interviews = f.id;
    const Contact dana = serverPerson("dana", "Dana", "Reyes",
                                      {{"job_title", "Producer"}, {"email", "dana@example.com"}, {"color", "#3BA4D7"}});
    const Contact eli = serverPerson("eli", "Eli", "Moreno", {{"job_title", "Host"}, {"color", "#E59533"}});
    const Contact fay = serverPerson("fay", "Fay", "Okafor", {{"color", "#59B982"}});
    const Contact gus = serverPerson("gus", "Gus", "Lind", {{"job_title", "Sound engineer"}, {"color", "#DD72BE"}});
    serverPerson("hal", "Hal", "Ito", {{"color", "#54ADA4"}});
    serverPerson("ivy", "Ivy", "Quinn", {{"job_title", "Guest"}, {"color", "#F6E26E"}});
    // Voices are dealt out in list order: Dana 1, Eli 2, Fay 3, Gus 4. Hal and Ivy get none.
    int n = 1;
    for (const Contact &c : {dana, eli, fay, gus})
        runTask(people().saveVoiceEmbedding(ContactVoiceEmbedding::create(c.id, spk(n++), "alice")));
    // Dana, voice 1, speaks in all three recordings. Only r1 lies in a folder, and r3 has an empty
    // summary, so the page is drawn with these differences.
    spoken("r1", "Interview with Dana Reyes", "2026-05-11T08:00:00Z",
           "Dana talks about building a small studio, the first guests and what went wrong.", {1, 2}, interviews);
    spoken("r2", "Weekly roundup #12", "2026-05-18T08:00:00Z", "News of the week with the whole team.", {2, 1, 3, 4});
    spoken("r3", "Morning show: the first ninety days", "2026-05-04T08:00:00Z", "", {1, 3});
    serverPerson("old1", "Kim", "Baker", {{"deleted_at", "2026-12-01 14:20:00"}, {"color", "#BE8B7B"}});
    ASSERT_EQ(m_cloud->store().put("alice", "recordings", "gone1",
                                   {{"owner_id", "alice"}, {"title", "Pilot episode (old cut)"}, {"status", "600"},
                                    {"created_at", "2026-04-01T08:00:00Z"}, {"deleted_at", "2026-12-03 09:15:00"}}),
              cloud::WriteStatus::Ok);
    ASSERT_TRUE(waitUntil([&] { return tree->trash().state().recordings.size() == 1; }));

    openPeopleHome(QSize(1300, 800));
    // Three recordings are stored without a deletion time: r1, r2 and r3.
    ASSERT_TRUE(watchedCount(3));
    navigation().navigateToContacts();
    settle();
    people().selectContact(dana);
    settle();
    auto *detail = qobject_cast<ContactDetailPage *>(page->detailPane()->content());
    ASSERT_TRUE(detail);
    // The grid can come later than the page itself, and a picture taken before it would lack it.
    ASSERT_TRUE(waitUntil([&] { return detail->body()->grid() != nullptr; }));
    settle();
    restPointer();
    shoot("list");

    // The person form over the window, editing the shown person.
    auto editing = ContactActions::showEditModal(page, page->people(), dana);
    settle();
    ASSERT_TRUE(ContactFormDialog::openIn(window.get()));
    restPointer();
    shoot("form");
    // The dialog is closed before its task is run to the end, since nothing else here would close
    // it.
    ContactFormDialog::openIn(window.get())->closeButton()->config().onPressed();
    runTask(std::move(editing));

    navigation().navigateToRecentlyDeleted();
    settle();
    restPointer();
    shoot("trash");
}
