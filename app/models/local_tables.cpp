/*
 * Describes the tables of the local database as plain data, built once and shared read-only. Small
 * helpers make the columns, indexes and the two kinds of table, and build puts them together. The
 * migrations depend on the result: they look up recordings, contacts and folders here by name and
 * read columns as JSON fields of the same names.
 */
#include "app/models/local_tables.h"

namespace corvane {

namespace {

using sync::Column;
using sync::ColumnType;
using sync::Index;
using sync::Table;

Column text(const char *name)
{
    // Names are taken as Latin-1, which suits the plain ASCII literals used below.
    return {QString::fromLatin1(name), ColumnType::Text};
}
Column integer(const char *name)
{
    return {QString::fromLatin1(name), ColumnType::Integer};
}
// Text that can run to megabytes: kept only in the row's document.
Column largeText(const char *name)
{
    // The third field is set only by this helper. The full-text index can still read such a
    // column, because its back-fill and triggers extract the text from the JSON document.
    return {QString::fromLatin1(name), ColumnType::Text, true};
}
Column real(const char *name)
{
    return {QString::fromLatin1(name), ColumnType::Real};
}
// Column order is kept, and SQLite cares about it: an index on type, created_at serves a filter on
// type, with or without a time range, far better than one on created_at alone.
Index index(const char *name, QStringList columns)
{
    return {QString::fromLatin1(name), std::move(columns)};
}

// Shared by five queue tables, so a change here alters all of them. What a state code means
// depends on the table: 0 is a queued download in AttachmentState but waiting for upload in the
// legacy queues.
QVector<Column> attachmentQueueColumns()
{
    return {text("filename"), text("local_uri"), integer("timestamp"), integer("size"),
            text("media_type"), integer("state"), integer("has_synced"), text("meta_data")};
}

// The closing true is what sets these tables apart from those of syncedTable. Indexes may be left
// out, as the queue tables do.
Table localTable(const char *name, QVector<Column> columns, QVector<Index> indexes = {})
{
    return Table{QString::fromLatin1(name), std::move(columns), std::move(indexes), true};
}

// Has no default for the indexes, so each call must state its own. The three tables with a
// full-text copy are all made here.
Table syncedTable(const char *name, QVector<Column> columns, QVector<Index> indexes)
{
    return Table{QString::fromLatin1(name), std::move(columns), std::move(indexes), false};
}

// No id column is listed for any table, though the rows have one: the full-text back-fill selects
// id from the internal table directly, next to data.
sync::Schema build()
{
    sync::Schema s;
    // Renaming a column here does not touch the names written out in the migrations. If title were
    // renamed, the index would go on extracting '$.title' and get NULL from rows stored under the
    // new name. Renaming or removing recordings, contacts or folders makes buildMigrations throw.
    s.tables = {
        syncedTable("recordings",
                    {text("title"), text("owner_id"), text("folder_id"), text("created_at"), integer("upload_progress"),
                     text("last_modified"), text("status"), text("processing_error"), largeText("transcript_text"),
                     text("summary"), text("transcript_file_id"), text("veskproj_file_id"),
                     text("working_state_file_id"), text("named_states_file_id"), text("arrangement_state_file_id"),
                     text("detector_state_file_id"), text("ai_metadata"), real("duration"), text("deleted_at")},
                    {index("owner_id", {"owner_id"}), index("folder_id", {"folder_id"}),
                     index("deleted_at", {"deleted_at"}),
                     // The podcast and trash lists: one user's rows in and out of the trash, newest first.
                     index("owner_deleted_created", {"owner_id", "deleted_at", "created_at"})}),
        syncedTable("vesks",
                    {text("recording_id"), text("owner_id"), text("audio_key"), text("audio_ext"), text("units_file_id"),
                     text("created_at"), text("last_modified")},
                    {index("recording_id", {"recording_id"}), index("owner_id", {"owner_id"}),
                     index("created_at", {"created_at"})}),
        syncedTable("contacts",
                    {text("owner_id"), text("email"), text("first_name"), text("last_name"), text("job_title"),
                     text("avatar_file_id"), text("color"), text("created_at"), text("updated_at"), text("deleted_at")},
                    {index("owner_id", {"owner_id"}), index("deleted_at", {"deleted_at"})}),
        syncedTable("contact_voice_embeddings",
                    {text("contact_id"), text("embedding_id"), text("owner_id"), text("created_at")},
                    {index("contact_id", {"contact_id"}), index("embedding_id", {"embedding_id"}),
                     index("owner_id", {"owner_id"})}),
        syncedTable("recording_contacts",
                    {text("contact_id"), text("recording_id"), text("owner_id"), text("type"), text("created_at")},
                    {index("rc_recording_id", {"recording_id"}), index("rc_contact_id", {"contact_id"}),
                     index("rc_owner_id", {"owner_id"})}),
        syncedTable("folders",
                    {text("owner_id"), text("title"), text("description"), text("icon"), text("color"),
                     text("created_at"), text("updated_at")},
                    {index("owner_id", {"owner_id"}), index("created_at", {"created_at"})}),
        syncedTable("telemetry",
                    {text("owner_id"), text("type"), text("payload"), text("recording_id"), text("created_at")},
                    {index("telemetry_owner_id", {"owner_id"}), index("telemetry_recording_id", {"recording_id"}),
                     index("telemetry_type_created_at", {"type", "created_at"})}),
        localTable("podcast_sync_intent",
                   {text("owner_id"), integer("enabled"), integer("cleanup_pending"), integer("delete_pending"),
                    text("download_error"), integer("download_missing_since"), integer("download_retry_at")},
                   {index("owner", {"owner_id"})}),
        localTable("local_podcast_files",
                   {text("owner_id"), text("recording_id"), text("kind"), text("extension"), integer("bytes"),
                    integer("remote_safe"), text("upload_error")},
                   {index("owner", {"owner_id"}), index("recording", {"recording_id"})}),
        localTable("local_sync_migration", {text("owner_id"), integer("complete")}),
        localTable("podcast_extra_assets", {text("owner_id"), text("recording_id"), text("kind"), text("extension")},
                   {index("owner", {"owner_id"})}),
        localTable("podcast_attachments", attachmentQueueColumns()),
        localTable("avatar_attachments", attachmentQueueColumns()),
        localTable("contact_avatar_attachments_queue", attachmentQueueColumns()),
        localTable("vesk_attachments_queue", attachmentQueueColumns()),
        localTable("project_attachments_queue", attachmentQueueColumns()),
    };
    return s;
}

} // namespace

// Returns a reference to one schema that lives until the program ends, so callers may hold on to
// it.
const sync::Schema &localTables()
{
    // Built on the first call; C++ makes this initialisation happen once even when several threads
    // arrive together.
    static const sync::Schema instance = build();
    return instance;
}

} // namespace corvane
