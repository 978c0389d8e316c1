/*
 * Turns each row into a TransferAsset, hands it to the remote storage and waits for the transfer;
 * the asset lives in the coroutine frame meanwhile, and deletes finish without remote work.
 */
#include "app/attachments/attachment_row_remote.h"

namespace corvane {

QCoro::Task<void> AttachmentRowRemoteStore::uploadFile(sync::Row row)
{
    const TransferAsset asset = TransferAsset::fromAttachment(row);
    auto uploading = m_remote.uploadFile(asset);
    co_await std::move(uploading);
}

QCoro::Task<sync::ByteStream> AttachmentRowRemoteStore::downloadFile(sync::Row row)
{
    const TransferAsset asset = TransferAsset::fromAttachment(row);
    auto opening = m_remote.downloadFile(asset);
    co_return co_await std::move(opening);
}

QCoro::Task<void> AttachmentRowRemoteStore::deleteFile(sync::Row) { co_return; }

} // namespace corvane
