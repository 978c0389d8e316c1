/*
 * Checks the two cubits that decide what is on screen: the current section with its folder or
 * profile item, and the stack of detail panes opened over it. Both announce a new state through
 * CubitBase::changed, and the tests count those signals to show that calls without effect stay
 * silent. The stack underneath is an immutable value, so the cubit moves from one whole stack to
 * another.
 */
#include "app/state/detail_pane_cubit.h"
#include "app/state/navigation_cubit.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <stdexcept>

using namespace corvane;

TEST(NavigationCubit, EmitsOnlyRealChangesAndDropsSectionData)
{
    NavigationCubit cubit;
    QSignalSpy changes(&cubit, &CubitBase::changed);
    EXPECT_TRUE(cubit.isOnPodcasts());
    cubit.navigateToPodcasts();
    // A profile item can only be chosen while the profile section is open, so this call is
    // ignored.
    cubit.selectProfileMenuItem("billing");
    EXPECT_EQ(changes.size(), 0);

    cubit.navigateToFolder("A");
    cubit.navigateToFolder("B");
    cubit.navigateToFolder("B");
    // A and the first B count; the repeated B does not.
    EXPECT_EQ(changes.size(), 2);
    EXPECT_EQ(cubit.state(), (NavigationState{NavigationSection::folder, QString("B"), std::nullopt}));

    // Entering the profile drops folder "B" and selects "account" by default.
    cubit.navigateToProfile();
    EXPECT_EQ(cubit.state(), (NavigationState{NavigationSection::profile, std::nullopt, QString("account")}));
    cubit.selectProfileMenuItem("storage");
    EXPECT_EQ(cubit.state(), (NavigationState{NavigationSection::profile, std::nullopt, QString("storage")}));

    cubit.navigateToContacts();
    EXPECT_EQ(cubit.state(), (NavigationState{NavigationSection::contacts, std::nullopt, std::nullopt}));
    cubit.navigateToRecentlyDeleted();
    EXPECT_EQ(cubit.state().section, NavigationSection::recentlyDeleted);
    EXPECT_FALSE(cubit.isOnPodcasts());
}

TEST(NavigationCubit, EmittingAfterCloseIsAnError)
{
    NavigationCubit cubit;
    cubit.close();
    EXPECT_TRUE(cubit.isClosed());
    // Contacts differs from the starting section, so the call has a real change to emit and runs
    // into the closed state.
    EXPECT_THROW(cubit.navigateToContacts(), std::logic_error);
}

namespace {
// Neither record type defines equality, so the stack has to compare entries by kind and id alone.
struct Person {
    QString id;
    QString name;
};
struct Podcast {
    QString id;
    QString title;
};
using Stack = BasicDetailPaneStack<Person, Podcast>;
using DetailPane = BasicDetailPaneCubit<Person, Podcast>;
} // namespace

TEST(DetailPaneCubit, PushPopAndClear)
{
    DetailPane cubit;
    QSignalSpy changes(&cubit, &CubitBase::changed);
    cubit.pop();
    cubit.clear();
    EXPECT_EQ(changes.size(), 0);

    cubit.pushRecording({"r1", "First"});
    const Stack afterFirst = cubit.state();
    // Pushing the same id again adds a second entry instead of replacing the first, so the size
    // becomes 2 and the states differ.
    cubit.pushRecording({"r1", "Renamed"});
    EXPECT_NE(cubit.state(), afterFirst);
    EXPECT_EQ(cubit.state().size(), 2);
    cubit.pushContact({"p1", "Ada"});
    ASSERT_TRUE(cubit.state().top());
    EXPECT_EQ(std::get<Stack::ContactDetailOverride>(*cubit.state().top()).contact.name, "Ada");

    cubit.pop();
    EXPECT_EQ(std::get<Stack::RecordingDetailOverride>(*cubit.state().top()).recording.title, "Renamed");
    cubit.clear();
    EXPECT_FALSE(cubit.state().isNotEmpty());
    // Three pushes, one pop and one clear make five; the two calls on the empty stack added
    // nothing.
    EXPECT_EQ(changes.size(), 5);

    cubit.pushContact({"p1", "Ada"});
    cubit.pop();
    EXPECT_EQ(cubit.state(), Stack{});
}

TEST(DetailPaneStack, IsImmutableAndComparesRecordsById)
{
    const Stack empty;
    const Stack one = empty.push(Stack::RecordingDetailOverride{{"r1", "Old"}});
    EXPECT_FALSE(empty.isNotEmpty());
    EXPECT_EQ(one.size(), 1);
    // The titles differ but kind and id agree, so the stacks are equal. The next line keeps the id
    // and changes the kind, which makes them unequal.
    EXPECT_EQ(one, empty.push(Stack::RecordingDetailOverride{{"r1", "New title"}}));
    EXPECT_NE(one, empty.push(Stack::ContactDetailOverride{{"r1", "Same id, other kind"}}));
    EXPECT_EQ(one.pop(), empty);
    // Popping an empty stack is allowed and gives an empty stack.
    EXPECT_EQ(empty.pop(), empty);
}
