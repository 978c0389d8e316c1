/*
 * Converts database rows into Recording values and maps the pipeline status between enum, stored
 * code and label. fromRow looks up each column by name; the two fromRows work out once which field
 * each column fills and then read values by position through fromLaidOutRow, going back to fromRow
 * when a row does not suit that. Both ways must give the same Recording, so a new or changed
 * column has to be handled in fromRow, in Field and fieldOf, and in fromLaidOutRow. The remaining
 * functions work on a finished Recording, and qHash has to stay in step with its equality.
 */
#include "app/models/recording.h"

#include "app/models/row_values.h"
#include "app/utils/format.h"

#include <QHashFunctions>

#include <algorithm>
#include <array>
#include <cmath>

namespace corvane {

namespace {

struct StatusInfo {
    RecordingStatus status;
    int code;
    const char *label;
};

// info() uses the enum value as the index, so the entries must stand in the order of
// RecordingStatus: packaging is value 9 and finds code 500. The codes are what the database
// stores, so they must stay as they are even if a status is added in between.
constexpr std::array<StatusInfo, 12> kStatuses{{
    {RecordingStatus::pending, 100, "Pending"},
    {RecordingStatus::uploading, 200, "Uploading..."},
    {RecordingStatus::uploadFailed, 201, "Upload failed"},
    {RecordingStatus::transcoding, 300, "Processing audio..."},
    {RecordingStatus::transcodingComplete, 301, "Audio processed"},
    {RecordingStatus::transcodingFailed, 302, "Processing failed"},
    {RecordingStatus::transcribing, 400, "Transcribing..."},
    {RecordingStatus::transcribingComplete, 401, "Transcription complete"},
    {RecordingStatus::transcribingFailed, 402, "Transcription failed"},
    {RecordingStatus::packaging, 500, "Packaging..."},
    {RecordingStatus::ready, 600, "Ready"},
    {RecordingStatus::error, 900, "Error"},
}};

// Does no range check, so the status must be one of the declared enumerators;
// recordingStatusFromCode only returns such values.
const StatusInfo &info(RecordingStatus status)
{
    return kStatuses[static_cast<size_t>(status)];
}

} // namespace

int recordingStatusCode(RecordingStatus status)
{
    return info(status).code;
}

QString recordingStatusLabel(RecordingStatus status)
{
    return QString::fromUtf8(info(status).label);
}

RecordingStatus recordingStatusFromCode(std::optional<qint64> code)
{
    if (code)
        for (const auto &s : kStatuses)
            if (s.code == *code)
                return s.status;
    return RecordingStatus::pending;
}

// The failures need naming because their codes lie among those of the running steps: uploadFailed
// is 201 and would pass the range test. Pending (100) and ready (600) fall outside the range by
// themselves.
bool recordingStatusIsProcessing(RecordingStatus status)
{
    const int code = recordingStatusCode(status);
    switch (status) {
    case RecordingStatus::uploadFailed:
    case RecordingStatus::transcodingFailed:
    case RecordingStatus::transcribingFailed:
    case RecordingStatus::error:
        return false;
    default:
        return code >= 200 && code < 600;
    }
}

namespace {

// Column names made once: a list of thousands of rows looks each one up per row.
struct RecordingColumns {
    const QString id = QStringLiteral("id");
    const QString title = QStringLiteral("title");
    const QString ownerId = QStringLiteral("owner_id");
    const QString folderId = QStringLiteral("folder_id");
    const QString status = QStringLiteral("status");
    const QString processingError = QStringLiteral("processing_error");
    const QString uploadProgress = QStringLiteral("upload_progress");
    const QString summary = QStringLiteral("summary");
    const QString transcriptText = QStringLiteral("transcript_text");
    const QString transcriptFileId = QStringLiteral("transcript_file_id");
    const QString veskprojFileId = QStringLiteral("veskproj_file_id");
    const QString workingStateFileId = QStringLiteral("working_state_file_id");
    const QString namedStatesFileId = QStringLiteral("named_states_file_id");
    const QString arrangementStateFileId = QStringLiteral("arrangement_state_file_id");
    const QString detectorStateFileId = QStringLiteral("detector_state_file_id");
    const QString aiMetadata = QStringLiteral("ai_metadata");
    const QString duration = QStringLiteral("duration");
    const QString deletedAt = QStringLiteral("deleted_at");
    const QString createdAt = QStringLiteral("created_at");
    const QString lastModified = QStringLiteral("last_modified");
    // Not a column name but the title given to a row that has none.
    const QString untitled = QStringLiteral("Untitled");
};

// The names are built on the first call and live until the program ends, so references and
// pointers to them, as fieldOf takes, stay valid.
const RecordingColumns &columns()
{
    static const RecordingColumns c;
    return c;
}

// The column holds the code as text. Blanks around it are ignored, so " 401 " gives 401, while
// text that is not a whole number gives none and ends up as pending. The status case of
// fromLaidOutRow repeats this parsing and must match it.
std::optional<qint64> statusCodeOf(const sync::Row &row)
{
    const auto text = row_values::optionalText(row, columns().status);
    if (!text)
        return std::nullopt;
    bool ok = false;
    const qint64 code = text->trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(code) : std::nullopt;
}

} // namespace

// Only id and owner_id are required and throw; the other columns fall back to an unset or default
// value, so a list query may leave out the large ones.
Recording Recording::fromRow(const sync::Row &row)
{
    using namespace row_values;
    const RecordingColumns &c = columns();
    Recording r;
    r.id = requiredText(row, c.id);
    r.title = text(row, c.title, c.untitled);
    r.ownerId = requiredText(row, c.ownerId);
    r.folderId = optionalText(row, c.folderId);
    r.status = recordingStatusFromCode(statusCodeOf(row));
    r.processingError = optionalText(row, c.processingError);
    // Null, missing or non-numeric progress counts as 0.
    r.uploadProgress = static_cast<int>(optionalInteger(row, c.uploadProgress).value_or(0));
    r.summary = optionalText(row, c.summary);
    r.transcriptText = optionalText(row, c.transcriptText);
    r.transcriptFileId = optionalText(row, c.transcriptFileId);
    r.veskprojFileId = optionalText(row, c.veskprojFileId);
    r.workingStateFileId = optionalText(row, c.workingStateFileId);
    r.namedStatesFileId = optionalText(row, c.namedStatesFileId);
    r.arrangementStateFileId = optionalText(row, c.arrangementStateFileId);
    r.detectorStateFileId = optionalText(row, c.detectorStateFileId);
    r.aiMetadata = optionalText(row, c.aiMetadata);
    r.duration = optionalReal(row, c.duration);
    r.deletedAt = optionalText(row, c.deletedAt);
    r.createdAt = text(row, c.createdAt);
    r.lastModified = text(row, c.lastModified);
    return r;
}

namespace {

// `other` stands for columns Recording has no field for. They still get an entry, since the
// position in the list is what ties a value to its field.
enum class Field {
    other, id, title, ownerId, folderId, status, processingError, uploadProgress, summary, transcriptText,
    transcriptFileId, veskprojFileId, workingStateFileId, namedStatesFileId, arrangementStateFileId,
    detectorStateFileId, aiMetadata, duration, deletedAt, createdAt, lastModified,
};

// Searches the list from the start, which is cheap enough because fromRows asks once per column of
// a result set and not once per row.
Field fieldOf(const QString &name)
{
    const RecordingColumns &c = columns();
    const std::pair<const QString *, Field> all[] = {
        {&c.id, Field::id}, {&c.title, Field::title}, {&c.ownerId, Field::ownerId}, {&c.folderId, Field::folderId},
        {&c.status, Field::status}, {&c.processingError, Field::processingError},
        {&c.uploadProgress, Field::uploadProgress}, {&c.summary, Field::summary},
        {&c.transcriptText, Field::transcriptText}, {&c.transcriptFileId, Field::transcriptFileId},
        {&c.veskprojFileId, Field::veskprojFileId}, {&c.workingStateFileId, Field::workingStateFileId},
        {&c.namedStatesFileId, Field::namedStatesFileId}, {&c.arrangementStateFileId, Field::arrangementStateFileId},
        {&c.detectorStateFileId, Field::detectorStateFileId}, {&c.aiMetadata, Field::aiMetadata},
        {&c.duration, Field::duration}, {&c.deletedAt, Field::deletedAt}, {&c.createdAt, Field::createdAt},
        {&c.lastModified, Field::lastModified},
    };
    for (const auto &[column, field] : all)
        if (*column == name)
            return field;
    return Field::other;
}

// The columns of a result set in the order its rows hold them. A row whose
// column names are the very strings of the first row's is read by position.
struct Layout {
    // Addresses of the key texts in the first row, not copies. They are only valid while that row
    // exists, so a Layout must not outlive the rows it was made from.
    QList<const QChar *> names;
    QList<Field> fields;
    bool complete = false; // has id and owner_id

    explicit Layout(const sync::Row &first)
    {
        bool id = false, owner = false;
        for (auto it = first.cbegin(); it != first.cend(); ++it) {
            names << it.key().constData();
            fields << fieldOf(it.key());
            id = id || fields.last() == Field::id;
            owner = owner || fields.last() == Field::ownerId;
        }
        // fromLaidOutRow only checks columns it meets, so a missing id would slip through
        // unnoticed. Such a layout fits no row, and fromRow then throws for it.
        complete = id && owner;
    }

    // Compares the addresses of the column names, not their characters, to keep the test cheap for
    // each row. Equal text held in another buffer is turned down too; that row merely takes the
    // slower way through fromRow with the same result. The size is compared first so that names[i]
    // stays in range.
    bool fits(const sync::Row &row) const
    {
        if (!complete || row.size() != names.size())
            return false;
        qsizetype i = 0;
        for (auto it = row.cbegin(); it != row.cend(); ++it, ++i)
            if (it.key().constData() != names[i])
                return false;
        return true;
    }
};

std::optional<QString> optionalTextOf(const QVariant &v)
{
    if (!v.isValid() || v.isNull())
        return std::nullopt;
    return v.toString();
}

// Follows the rule of row_values::requiredText: a number is refused rather than converted to text.
// Keep the two alike, or the same row would be accepted one way and refused the other.
QString requiredTextOf(const QVariant &v, const char *column)
{
    if (!v.isValid() || v.isNull() || v.typeId() != QMetaType::QString)
        throw std::invalid_argument(std::string("Row column ") + column + " is missing or not text");
    return v.toString();
}

// These two overloads let fromLaidOutRow walk either the entries of a Row or a plain run of values
// from a RowTable.
const QVariant &valueAt(sync::Row::const_iterator it) { return it.value(); }
const QVariant &valueAt(const QVariant *it) { return *it; }

// What fromRow makes, reading the values of one row by position: `it` walks
// them in the order of `fields`.
template<typename It>
Recording fromLaidOutRow(It it, const QList<Field> &fields)
{
    Recording r;
    // Set in advance for result sets without a title column, where the title case below never
    // runs.
    r.title = columns().untitled;
    // The iterator and the index advance together, also past `other` columns; the caller must
    // supply at least as many values as there are fields.
    for (qsizetype i = 0; i < fields.size(); ++i, ++it) {
        const QVariant &v = valueAt(it);
        switch (fields[i]) {
        case Field::other: break;
        case Field::id: r.id = requiredTextOf(v, "id"); break;
        case Field::title: r.title = optionalTextOf(v).value_or(columns().untitled); break;
        case Field::ownerId: r.ownerId = requiredTextOf(v, "owner_id"); break;
        case Field::folderId: r.folderId = optionalTextOf(v); break;
        case Field::status: {
            std::optional<qint64> code;
            if (const auto text = optionalTextOf(v)) {
                bool ok = false;
                const qint64 n = text->trimmed().toLongLong(&ok);
                if (ok)
                    code = n;
            }
            r.status = recordingStatusFromCode(code);
            break;
        }
        case Field::processingError: r.processingError = optionalTextOf(v); break;
        case Field::uploadProgress: {
            bool ok = false;
            // With a null value the conversion is skipped and ok stays false, which gives 0 below.
            const qint64 n = v.isNull() ? 0 : v.toLongLong(&ok);
            r.uploadProgress = ok ? static_cast<int>(n) : 0;
            break;
        }
        case Field::summary: r.summary = optionalTextOf(v); break;
        case Field::transcriptText: r.transcriptText = optionalTextOf(v); break;
        case Field::transcriptFileId: r.transcriptFileId = optionalTextOf(v); break;
        case Field::veskprojFileId: r.veskprojFileId = optionalTextOf(v); break;
        case Field::workingStateFileId: r.workingStateFileId = optionalTextOf(v); break;
        case Field::namedStatesFileId: r.namedStatesFileId = optionalTextOf(v); break;
        case Field::arrangementStateFileId: r.arrangementStateFileId = optionalTextOf(v); break;
        case Field::detectorStateFileId: r.detectorStateFileId = optionalTextOf(v); break;
        case Field::aiMetadata: r.aiMetadata = optionalTextOf(v); break;
        case Field::duration: {
            bool ok = false;
            // Here a null or unreadable value leaves the duration unset, so an unknown length
            // stays distinct from a stored 0.
            const double d = v.isNull() ? 0 : v.toDouble(&ok);
            r.duration = ok ? std::optional<double>(d) : std::nullopt;
            break;
        }
        case Field::deletedAt: r.deletedAt = optionalTextOf(v); break;
        case Field::createdAt: r.createdAt = optionalTextOf(v).value_or(QString()); break;
        case Field::lastModified: r.lastModified = optionalTextOf(v).value_or(QString()); break;
        }
    }
    return r;
}

} // namespace

QList<Recording> Recording::fromRows(const sync::Rows &rows)
{
    QList<Recording> out;
    out.reserve(rows.size());
    // first() below needs at least one row.
    if (rows.isEmpty())
        return out;
    const Layout layout(rows.first());
    // The choice is made row by row, so one row of another shape does not slow down the rest. A
    // row with a bad id or owner_id throws out of the whole call, and no partial list is returned.
    for (const sync::Row &row : rows)
        out << (layout.fits(row) ? fromLaidOutRow(row.cbegin(), layout.fields) : fromRow(row));
    return out;
}

QList<Recording> Recording::fromRows(const sync::RowTable &rows, qsizetype from, qsizetype count)
{
    // With 10 rows, from 8 and count 5, the end is min(10, 13) = 10 and two rows are read. A start
    // beyond the last row gives an empty list, which is why the reserve below is held at 0 or
    // more. `from` itself must not be negative.
    const qsizetype end = count < 0 ? rows.size() : std::min(rows.size(), from + count);
    QList<Recording> out;
    out.reserve(std::max<qsizetype>(0, end - from));
    QList<Field> fields;
    bool id = false, owner = false;
    for (const QString &name : rows.columns) {
        fields << fieldOf(name);
        id = id || fields.last() == Field::id;
        owner = owner || fields.last() == Field::ownerId;
    }
    for (qsizetype i = from; i < end; ++i) {
        // Without one of the required columns the row is rebuilt by name and handed to fromRow for
        // its exception. As this happens inside the loop, an empty range returns an empty list and
        // does not throw.
        if (id && owner) {
            out << fromLaidOutRow(rows.row(i), fields);
            continue;
        }
        sync::Row row; // fromRow names what is missing
        for (qsizetype c = 0; c < rows.columns.size(); ++c)
            row.insert(rows.columns[c], rows.value(i, c));
        out << fromRow(row);
    }
    return out;
}

Recording Recording::copyWith(const Changes &changes) const
{
    Recording out = *this;
    if (changes.status)
        out.status = *changes.status;
    // The outer level says whether a summary was given, the inner one is the new value. Assigning
    // a bare std::nullopt empties the outer level and keeps the old summary; clearing takes an
    // outer value that holds an empty std::optional<QString>.
    if (changes.summary)
        out.summary = *changes.summary;
    if (changes.title)
        out.title = *changes.title;
    return out;
}

int Recording::durationMinutes() const
{
    // NaN and infinity must be turned away before the cast below, as converting them to int is
    // undefined. 60 seconds give 1 minute, 61 give 2.
    if (!duration || !std::isfinite(*duration) || *duration <= 0)
        return 0;
    return static_cast<int>(std::ceil(*duration / 60.0));
}

QDateTime Recording::deletedAtUtc() const
{
    return deletedAt ? parseStoredUtcTime(*deletedAt) : QDateTime();
}

QString Recording::toString() const
{
    return QStringLiteral("Recording(id: %1, title: %2, status: %3, uploadProgress: %4%)")
        .arg(id, title, recordingStatusLabel(status))
        .arg(uploadProgress);
}

namespace {
// An unset field still contributes a value, so each field keeps its place in the combined hash.
size_t hashOptional(const std::optional<QString> &v, size_t basis)
{
    return v ? ::qHash(*v, basis) : ::qHash(0, basis);
}
} // namespace

// Equal recordings must hash alike, so only members that operator== compares may go in. Both cover
// all members now; one left out here would only cause more collisions.
size_t qHash(const Recording &r, size_t basis)
{
    QtPrivate::QHashCombine combine;
    size_t h = basis;
    h = combine(h, r.id);
    h = combine(h, r.title);
    h = combine(h, r.ownerId);
    for (const auto *field : {&r.folderId, &r.processingError, &r.summary, &r.transcriptText, &r.transcriptFileId,
                              &r.veskprojFileId, &r.workingStateFileId, &r.namedStatesFileId,
                              &r.arrangementStateFileId, &r.detectorStateFileId, &r.aiMetadata, &r.deletedAt})
        h = combine(h, hashOptional(*field, 0));
    h = combine(h, recordingStatusCode(r.status));
    h = combine(h, r.uploadProgress);
    // An unset duration and some set one may share a hash value; equality still tells them apart.
    h = combine(h, r.duration ? ::qHash(*r.duration) : size_t(0));
    h = combine(h, r.createdAt);
    h = combine(h, r.lastModified);
    return h;
}

} // namespace corvane
