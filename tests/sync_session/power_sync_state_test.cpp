/*
 * Checks how copyWith merges a partial change into a state, and which change failedStart derives
 * from the exception that stopped a start. The second test passes failedStart's result through
 * copyWith, so its expectations describe the merged state.
 */
#include "app/migrations/migration_runner.h"
#include "app/state/power_sync_state.h"

#include <gtest/gtest.h>

using namespace corvane;

TEST(PowerSyncState, CopyWithKeepsWhatIsNotGivenAndTheClearFlagsWin)
{
    PowerSyncState s;
    s = s.copyWith({.status = PowerSyncStatus::offline, .isLoggedIn = true, .errorMessage = QStringLiteral("down"),
                    .localDataIssue = LocalDataIssue::missingUpload});
    // Only hasInitialSync is named, so the message, issue and login set above must carry over.
    const PowerSyncState kept = s.copyWith({.hasInitialSync = true});
    EXPECT_EQ(kept.errorMessage, QStringLiteral("down"));
    EXPECT_EQ(kept.localDataIssue, LocalDataIssue::missingUpload);
    EXPECT_TRUE(kept.isLoggedIn);

    // Each field gets both a new value and its clear flag: "new" must be dropped and the message
    // end as nullopt. Omitting a field means keep, so emptying one takes the flag.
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

TEST(PowerSyncState, AFailedStartEndsInTheLocalDataIssueTheNewerDatabaseOrTheGeneralError)
{
    PowerSyncState signedIn;
    signedIn.isLoggedIn = true;
    // Seeded so that each case below shows whether an old message is removed or replaced.
    signedIn.errorMessage = QStringLiteral("earlier");

    // A missing upload signs the user out and is reported through localDataIssue alone, with the
    // old message gone.
    const PowerSyncState blocked = signedIn.copyWith(PowerSyncState::failedStart(std::make_exception_ptr(LocalUploadMissing())));
    EXPECT_EQ(blocked.status, PowerSyncStatus::error);
    EXPECT_FALSE(blocked.isLoggedIn);
    EXPECT_EQ(blocked.localDataIssue, LocalDataIssue::missingUpload);
    EXPECT_EQ(blocked.errorMessage, std::nullopt);

    const PowerSyncState tooNew =
        signedIn.copyWith(PowerSyncState::failedStart(std::make_exception_ptr(DatabaseNewerThanApp("version 99"))));
    EXPECT_TRUE(tooNew.databaseTooNew);
    EXPECT_FALSE(tooNew.isLoggedIn);
    EXPECT_EQ(tooNew.errorMessage, QString::fromLatin1(PowerSyncState::kDatabaseTooNewMessage));

    // The general case keeps the login, and the exception's own text, "disk", gives way to a fixed
    // message.
    const PowerSyncState failed = signedIn.copyWith(PowerSyncState::failedStart(std::make_exception_ptr(std::runtime_error("disk"))));
    EXPECT_EQ(failed.status, PowerSyncStatus::error);
    EXPECT_TRUE(failed.isLoggedIn);
    EXPECT_FALSE(failed.databaseTooNew);
    EXPECT_EQ(failed.errorMessage, QStringLiteral("Failed to initialise database"));
}
