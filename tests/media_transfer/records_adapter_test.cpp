/*
 * Checks that the adapter between the remote storage and the files repository passes reads and
 * writes through in both directions. State set on one side is read back on the other, for one
 * recording and one transcript asset that goes from recorded, through an upload error, to
 * uploaded.
 */
#include "../repositories/repository_fixture.h"

#include "app/attachments/podcast_remote_storage.h"
#include "app/repositories/podcast_files_repository.h"

#include "run_task.h"

using namespace corvane;
using namespace corvane::testing;

class RecordsAdapterTest : public RepositoryFixture {};

TEST_F(RecordsAdapterTest, TheRemoteStorageReadsAndWritesTheFilesRepository)
{
    PodcastFilesRepository repo(*db, QStringLiteral("alice"));
    FilesRepositoryRecords records(repo);

    // A recording nobody has enabled reads as disabled.
    EXPECT_FALSE(runTask(records.isEnabled(QStringLiteral("r1"))));
    runTask(repo.setEnabled(QStringLiteral("r1"), true));
    EXPECT_TRUE(runTask(records.isEnabled(QStringLiteral("r1"))));

    const PodcastAsset asset{QStringLiteral("a1"), QStringLiteral("alice"), QStringLiteral("r1"),
                             PodcastAssetKind::transcript, QStringLiteral("json")};
    const TransferAsset transfer = TransferAsset::from(asset);
    EXPECT_EQ(transfer.filename, QStringLiteral("transcripts/a1.json"));
    EXPECT_EQ(PodcastRemoteStorage::presignType(transfer.kind), PresignType::transcript);

    // Recorded as not remote safe, so the 1 found in the inventory below can only come from
    // markUploaded.
    runTask(records.recordFile(transfer, 42, false));
    runTask(records.setUploadError(QStringLiteral("a1")));
    EXPECT_EQ(runTask(records.uploadError(QStringLiteral("a1"))), QStringLiteral("too_large"));
    runTask(records.markUploaded(QStringLiteral("a1")));
    const auto inventory = runTask(repo.getInventory(QStringLiteral("r1")));
    ASSERT_EQ(inventory.size(), 1);
    EXPECT_EQ(inventory.first().value("remote_safe").toInt(), 1);
    EXPECT_EQ(inventory.first().value("bytes").toLongLong(), 42);

    // The id and the metadata alone must be enough to rebuild the same filename from an attachment
    // row.
    sync::Row row;
    row.insert(QStringLiteral("id"), QStringLiteral("a1"));
    row.insert(QStringLiteral("meta_data"), asset.metadata());
    EXPECT_EQ(TransferAsset::fromAttachment(row).filename, transfer.filename);
}
