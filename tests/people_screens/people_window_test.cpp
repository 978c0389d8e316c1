// The people screens in the home window on a display of its own (xcb):
// clicks go to the top-level window.

#include "home_fixture.h"
#include "scroll_bar_arrows.h"

#include "app/views/home/home_sidebar.h"
#include "app/state/library/contact_cubit.h"
#include "app/views/people/contact_edit_form.h"
#include "app/views/people/contact_list.h"
#include "editor_ui/views/text_inputs.h"
#include "editor_ui/views/vesk_button.h"

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

namespace corvane::testing {
namespace {

class PeopleWindowTest : public HomeFixture {
protected:
    // A person written on the server with no colour of their own, arriving
    // in the people list.
    void serverPerson(const QString &id, const QString &first, const QString &last)
    {
        const QJsonObject row{{"owner_id", "alice"}, {"first_name", first}, {"last_name", last},
                              {"created_at", "2026-05-01T08:00:00Z"}, {"updated_at", "2026-05-01T08:00:00Z"}};
        ASSERT_EQ(m_cloud->store().put("alice", "contacts", id, row), cloud::WriteStatus::Ok);
        ASSERT_TRUE(waitUntil([&] {
            for (const Contact &c : tree->contacts().state().contacts)
                if (c.id == id)
                    return true;
            return false;
        }));
    }
    // The colour of an avatar's circle above its initials.
    static QColor circleColour(QWidget *avatar)
    {
        const QImage image = avatar->grab().toImage();
        return image.pixelColor(image.width() / 2, image.height() / 8);
    }
    // The avatars inside `w`.
    static QList<QWidget *> avatarsIn(const QWidget *w)
    {
        QList<QWidget *> found;
        for (QWidget *child : w->findChildren<QWidget *>())
            if (child->inherits("corvane::ui::Avatar"))
                found.append(child);
        return found;
    }
    HomePage &openPeople(QSize size = QSize(1300, 768))
    {
        makeTree();
        serverPerson(QStringLiteral("p1"), QStringLiteral("Cleo"), QStringLiteral("Marsh"));
        // The home's people are the contacts holder's, as in the application.
        contacts.list = tree->contacts().state().contacts;
        HomePage &home = openHome(size, ui::Brightness::dark);
        clickOn(home.sidebar()->row(QStringLiteral("people")));
        return home;
    }
};

// A person with no colour of their own wears the same colour in the people
// list as on their page.
TEST_F(PeopleWindowTest, APersonWithoutAColourWearsTheSameOneInTheListAndOnTheirPage)
{
    HomePage &home = openPeople();
    auto *list = home.findChild<ContactList *>();
    ASSERT_TRUE(list);
    const QList<QWidget *> inList = avatarsIn(list);
    ASSERT_EQ(inList.size(), 1);
    clickOn(inList.first());
    auto *page = home.findChild<QWidget *>(QStringLiteral("contact-detail-avatar"));
    ASSERT_TRUE(page);
    const QColor listed = circleColour(avatarsIn(list).first());
    const QColor shown = circleColour(page);
    EXPECT_EQ(listed.name().toStdString(), shown.name().toStdString());
}

// Saving the new-person form without a first name shows the error under the
// field; the taller form then scrolls in the dialog with the application's
// own thin bar, not the platform's bar with its arrow buttons.
TEST_F(PeopleWindowTest, TheNewPersonFormScrollsWithTheAppsBarOnceItShowsAnError)
{
    HomePage &home = openPeople();
    clickOn(home.findChild<ui::VeskButton *>(QStringLiteral("contact-detail-add-new")));
    ContactFormDialog *dialog = ContactFormDialog::openIn(window.get());
    ASSERT_TRUE(dialog);
    clickOn(dialog->form()->saveButton());
    ASSERT_TRUE(ContactFormDialog::openIn(window.get())) << "an empty name closed the dialog";
    EXPECT_TRUE(dialog->form()->firstNameField()->errorText());

    auto *scroll = dialog->findChild<QScrollArea *>(QStringLiteral("contact-dialog-scroll"));
    ASSERT_TRUE(scroll);
    QScrollBar *bar = scroll->verticalScrollBar();
    ASSERT_TRUE(bar->isVisible()) << "the form does not scroll here";
    EXPECT_LE(bar->width(), 12);
    EXPECT_TRUE(scrollBarArrows(bar).empty()) << "the platform's arrow buttons";
}

// At the window's least size the new-person form is taller than its dialog:
// Tab to the buttons under the fields scrolls each into sight, and
// Shift+Tab back to the first name scrolls that into sight again.
TEST_F(PeopleWindowTest, TabScrollsTheFormToTheControlItReaches)
{
    HomePage &home = openPeople(QSize(988, 649));
    clickOn(home.findChild<ui::VeskButton *>(QStringLiteral("contact-detail-add-new")));
    ContactFormDialog *dialog = ContactFormDialog::openIn(window.get());
    ASSERT_TRUE(dialog);
    auto *scroll = dialog->findChild<QScrollArea *>(QStringLiteral("contact-dialog-scroll"));
    ASSERT_TRUE(scroll);
    ASSERT_TRUE(scroll->verticalScrollBar()->isVisible()) << "the form fits; nothing to scroll";
    const auto inSight = [&](QWidget *w) {
        const QRect box(w->mapTo(scroll->viewport(), QPoint(0, 0)), w->size());
        return scroll->viewport()->rect().contains(box);
    };
    ContactEditForm *form = dialog->form();
    const struct {
        const char *name;
        QWidget *control;
        Qt::Key key;
    } steps[] = {{"Cancel", form->cancelButton(), Qt::Key_Tab},
                 {"Save", form->saveButton(), Qt::Key_Tab},
                 {"First name", form->firstNameField()->input(), Qt::Key_Backtab}};
    for (const auto &step : steps) {
        SCOPED_TRACE(step.name);
        for (int i = 0; i < 12 && QApplication::focusWidget() != step.control; ++i) {
            QTest::keyClick(window->windowHandle(), step.key,
                            step.key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
            settle();
        }
        ASSERT_EQ(QApplication::focusWidget(), step.control) << "Tab did not reach it";
        EXPECT_TRUE(inSight(step.control)) << "it has the keys out of sight";
    }
}

} // namespace
} // namespace corvane::testing
