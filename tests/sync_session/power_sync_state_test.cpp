#include "app/state/power_sync_state.h"

#include <gtest/gtest.h>

using namespace corvane;

TEST(PowerSyncState, CopyWithKeepsWhatIsNotGivenAndTheClearFlagsWin)
{
    PowerSyncState s;
    s = s.copyWith({.status = PowerSyncStatus::offline, .isLoggedIn = true, .errorMessage = QStringLiteral("down"),
                    .localDataIssue = LocalDataIssue::missingUpload});
    const PowerSyncState kept = s.copyWith({.hasInitialSync = true});
    EXPECT_EQ(kept.errorMessage, QStringLiteral("down"));
    EXPECT_EQ(kept.localDataIssue, LocalDataIssue::missingUpload);
    EXPECT_TRUE(kept.isLoggedIn);

    const PowerSyncState cleared = s.copyWith({.errorMessage = QStringLiteral("new"),
                                               .localDataIssue = LocalDataIssue::previousAccount,
                                               .clearErrorMessage = true,
                                               .clearLocalDataIssue = true});
    EXPECT_EQ(cleared.errorMessage, std::nullopt);
    EXPECT_EQ(cleared.localDataIssue, std::nullopt);
    EXPECT_EQ(cleared.status, PowerSyncStatus::offline);

    EXPECT_FALSE(s.snapshot().hasDatabase);
    EXPECT_EQ(s.snapshot().status, PowerSyncStatus::offline);
}
