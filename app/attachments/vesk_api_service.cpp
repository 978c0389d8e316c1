/*
 * Talks to the presign and job endpoints and moves files to object storage with the URLs they hand
 * back. Requests to the service go through `call`, which adds the sign-in header; OrderedJson
 * writes their bodies, and the answers are checked by status and then decoded by readers that
 * throw JsonTypeError on a wrong type. uploadRecording sends a small file as one form post and a
 * large one in parts: init, a batch of URLs, workers sharing one Pool, complete, and an abort on
 * failure. In both cases completeUpload comes last, once the storage holds the bytes.
 */
#include "app/attachments/vesk_api_service.h"

#include "app/app_config.h"
#include "app/services/app_logger.h"
#include "app/services/storage/atomic_local_storage.h"

#include "auth_desktop/src/vesk_auth_client.h"

#include <QFileInfo>
#include <QHttpMultiPart>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMimeDatabase>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTimeZone>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <limits>

namespace corvane {

namespace {

// A request whose bytes stop moving for this long fails.
constexpr std::chrono::milliseconds kTransferTimeout{300000};

// A JSON object written with its keys in the order given.
class OrderedJson {
public:
    // Appends without looking for an earlier entry, so a key added twice is written twice.
    OrderedJson &add(const QString &key, const QJsonValue &value)
    {
        m_fields.append({key, value});
        return *this;
    }
    // QJsonObject sorts its keys, so the pairs are written one by one and joined here. No fields
    // give `{}`.
    QByteArray toJson() const
    {
        QByteArray out = "{";
        for (int i = 0; i < m_fields.size(); ++i) {
            if (i)
                out += ',';
            // Qt does the quoting and escaping of the pair, then the outer braces are cut off:
            // `{"ext":"m4a"}` is 13 bytes long, and mid(1, 11) leaves `"ext":"m4a"`.
            QByteArray pair = QJsonDocument(QJsonObject{{m_fields[i].first, m_fields[i].second}})
                                  .toJson(QJsonDocument::Compact);
            out += pair.mid(1, pair.size() - 2);
        }
        return out + '}';
    }

private:
    QList<std::pair<QString, QJsonValue>> m_fields;
};

// Walks JSON text just far enough to list an object's keys in text order.
class KeyOrderScanner {
public:
    // Keeps a reference to the text, which must outlive the scanner.
    explicit KeyOrderScanner(const QByteArray &text) : m_text(text) {}

    // Follows `path` from the object at the cursor and lists the keys of the object it leads to.
    // For `{"key":"k","upload":{"fields":{"policy":"p","acl":"a"}}}` and the path upload, fields
    // it steps over `key`, enters both objects and answers policy, acl. Text that breaks off or a
    // path that leads to no object gives nullopt, unlike an empty object, which gives an empty
    // list.
    std::optional<QStringList> keysAt(const QStringList &path)
    {
        skipSpace();
        if (!at('{'))
            return std::nullopt;
        ++m_at;
        QStringList keys;
        skipSpace();
        // An empty object is an answer only when the path ends here; otherwise the next path key
        // cannot be found.
        if (at('}'))
            return path.isEmpty() ? std::optional<QStringList>(keys) : std::nullopt;
        while (true) {
            skipSpace();
            const std::optional<QString> key = string();
            if (!key)
                return std::nullopt;
            skipSpace();
            if (!at(':'))
                return std::nullopt;
            ++m_at;
            skipSpace();
            // The recursion goes on from the shared cursor `m_at` with the rest of the path. What
            // follows in the outer object is not read.
            if (!path.isEmpty() && *key == path.first() && at('{'))
                return keysAt(path.mid(1));
            // A repeated key keeps its first place, so positions in the list can serve as ranks.
            if (!keys.contains(*key))
                keys << *key;
            if (!skipValue())
                return std::nullopt;
            skipSpace();
            // After a value only a comma or the closing brace may stand. Reaching the brace with
            // path keys left means that the wanted object was not here.
            if (at(','))
                ++m_at;
            else if (at('}'))
                return path.isEmpty() ? std::optional<QStringList>(keys) : std::nullopt;
            else
                return std::nullopt;
        }
    }

private:
    // The bounds test comes first, so callers may ask at the end of the text and get false.
    bool at(char c) const { return m_at < m_text.size() && m_text[m_at] == c; }
    void skipSpace()
    {
        while (m_at < m_text.size() && (m_text[m_at] == ' ' || m_text[m_at] == '\n' || m_text[m_at] == '\r'
                                        || m_text[m_at] == '\t'))
            ++m_at;
    }
    // A string token, decoded.
    std::optional<QString> string()
    {
        if (!at('"'))
            return std::nullopt;
        const qsizetype start = m_at++;
        // A backslash takes the byte after it along, so `\"` does not end the token. A backslash
        // as the last byte moves `m_at` past the end, which the next test catches.
        while (m_at < m_text.size() && m_text[m_at] != '"')
            m_at += m_text[m_at] == '\\' ? 2 : 1;
        if (m_at >= m_text.size())
            return std::nullopt;
        ++m_at;
        // QJsonDocument takes an array or object at the top, not a bare string, so the token is
        // wrapped in a one-element array to have its escapes decoded. Keys then compare equal
        // however they were escaped.
        const QJsonDocument one = QJsonDocument::fromJson("[" + m_text.mid(start, m_at - start) + "]");
        if (!one.isArray() || !one.array().at(0).isString())
            return std::nullopt;
        return one.array().at(0).toString();
    }
    // Moves the cursor behind one value of whatever type; false when the text ends inside it or no
    // value stands there.
    bool skipValue()
    {
        skipSpace();
        if (at('"'))
            return string().has_value();
        if (at('{') || at('[')) {
            int depth = 0;
            while (m_at < m_text.size()) {
                // Strings are stepped over as whole tokens, so brackets inside them do not count:
                // in `[1,{"a":"}"}]` the depth goes 1, 2, 1, 0.
                if (at('"')) {
                    if (!string())
                        return false;
                    continue;
                }
                // Both kinds of bracket share one counter without a check that they pair up;
                // jsonKeyOrder has Qt parse the text beforehand.
                const char c = m_text[m_at++];
                if (c == '{' || c == '[')
                    ++depth;
                else if ((c == '}' || c == ']') && --depth == 0)
                    return true;
            }
            return false;
        }
        // Numbers, true, false and null run to the next comma or closing bracket. Reading nothing
        // means that the value is absent, as in `{"a":}`.
        const qsizetype start = m_at;
        while (m_at < m_text.size() && !at(',') && !at('}') && !at(']'))
            ++m_at;
        return m_at > start;
    }

    const QByteArray &m_text;
    qsizetype m_at = 0;
};

// Being noreturn, it lets the readers below call it in a plain `if` and go on with a checked
// value.
[[noreturn]] void typeError(const QString &key, const char *expected)
{
    throw JsonTypeError(QStringLiteral("Response field '%1' is not %2").arg(key, QLatin1String(expected)));
}

// A missing key yields an undefined value, so it fails the same test as a wrong type. An empty
// string passes.
QString requiredString(const QJsonObject &json, const QString &key)
{
    const QJsonValue v = json.value(key);
    if (!v.isString())
        typeError(key, "a string");
    return v.toString();
}

// Absent and null both give nullopt, while a value of another type throws, so a changed field
// shows up as an error and not as an absence.
std::optional<QString> optionalString(const QJsonObject &json, const QString &key)
{
    const QJsonValue v = json.value(key);
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    if (!v.isString())
        typeError(key, "a string or null");
    return v.toString();
}

double requiredNumber(const QJsonObject &json, const QString &key)
{
    const QJsonValue v = json.value(key);
    if (!v.isDouble())
        typeError(key, "a number");
    return v.toDouble();
}

// A size limit the server sets, in whole bytes: a negative one is refused;
// one past the largest file size this side can hold (1e300) means no limit
// below that size instead of overflowing the cast.
qint64 byteLimit(const QJsonObject &json, const QString &key)
{
    // The fraction is cut first: 1024.7 gives 1024. Written as `!(value >= 0)`, the test would
    // refuse a NaN too.
    const double value = std::trunc(requiredNumber(json, key));
    if (!(value >= 0))
        typeError(key, "a number of bytes (0 or more)");
    constexpr double beyond = 9223372036854775808.0; // 2^63, the first value qint64 cannot hold
    return value >= beyond ? std::numeric_limits<qint64>::max() : static_cast<qint64>(value);
}

std::optional<double> optionalNumber(const QJsonObject &json, const QString &key)
{
    const QJsonValue v = json.value(key);
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    if (!v.isDouble())
        typeError(key, "a number or null");
    return v.toDouble();
}

QJsonObject requiredObject(const QJsonObject &json, const QString &key)
{
    const QJsonValue v = json.value(key);
    if (!v.isObject())
        typeError(key, "an object");
    return v.toObject();
}

QJsonObject decodeObject(const QByteArray &body)
{
    // Valid JSON with an array at the top is refused like broken text, so the field readers can
    // count on an object.
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        throw JsonTypeError(QStringLiteral("Response body is not a JSON object"));
    return doc.object();
}

// Serves statuses that passed requireStatus but are not the expected ones. The prefix brings its
// own separator, as in `S3 upload failed: 201 Created`. The result is a plain runtime_error, so
// handlers for HttpResponseError do not see it.
[[noreturn]] void failWith(const QString &prefix, const HttpAnswer &answer)
{
    throw std::runtime_error(QStringLiteral("%1%2 %3").arg(prefix).arg(answer.status).arg(answer.reason).toStdString());
}

} // namespace

// These names go into request bodies as `type`. The empty string is left for a value that is no
// enumerator.
QString presignTypeName(PresignType type)
{
    switch (type) {
    case PresignType::recording: return QStringLiteral("recording");
    case PresignType::vesk_audio: return QStringLiteral("vesk_audio");
    case PresignType::vesk_units: return QStringLiteral("vesk_units");
    case PresignType::veskproj: return QStringLiteral("veskproj");
    case PresignType::transcript: return QStringLiteral("transcript");
    case PresignType::assets: return QStringLiteral("assets");
    }
    return {};
}

// `extension` comes without its dot: `MP3` finds audio/mpeg, while `.mp3` misses the table and
// gets application/octet-stream.
QString contentTypeForExtension(const QString &extension)
{
    static const QHash<QString, QString> table{
        {QStringLiteral("mp3"), QStringLiteral("audio/mpeg")},
        {QStringLiteral("wav"), QStringLiteral("audio/wav")},
        {QStringLiteral("m4a"), QStringLiteral("audio/m4a")},
        {QStringLiteral("mp4"), QStringLiteral("video/mp4")},
        {QStringLiteral("mov"), QStringLiteral("video/quicktime")},
        {QStringLiteral("m4v"), QStringLiteral("video/x-m4v")},
        {QStringLiteral("bin"), QStringLiteral("application/octet-stream")},
        {QStringLiteral("json"), QStringLiteral("application/json")},
        {QStringLiteral("jpg"), QStringLiteral("image/jpeg")},
        {QStringLiteral("jpeg"), QStringLiteral("image/jpeg")},
        {QStringLiteral("png"), QStringLiteral("image/png")},
        {QStringLiteral("gif"), QStringLiteral("image/gif")},
        {QStringLiteral("webp"), QStringLiteral("image/webp")},
        {QStringLiteral("pdf"), QStringLiteral("application/pdf")},
    };
    return table.value(extension.toLower(), QStringLiteral("application/octet-stream"));
}

// --- Records ------------------------------------------------------------------

PresignUploadResponse PresignUploadResponse::fromJson(const QJsonObject &json)
{
    // The form fields are read in the order QJsonObject iterates, sorted by key; fromJsonText puts
    // them back in the server's order.
    PresignUploadResponse r;
    const QJsonObject upload = requiredObject(json, QStringLiteral("upload"));
    r.url = requiredString(upload, QStringLiteral("url"));
    const QJsonObject fields = requiredObject(upload, QStringLiteral("fields"));
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        if (!it.value().isString())
            typeError(QStringLiteral("upload.fields.") + it.key(), "a string");
        r.fields.append({it.key(), it.value().toString()});
    }
    r.key = requiredString(json, QStringLiteral("key"));
    r.recordingId = optionalString(json, QStringLiteral("recordingId"));
    // Without a `fileId` the recording's id takes its place; an answer with neither is refused.
    const auto fileId = optionalString(json, QStringLiteral("fileId"));
    if (fileId) {
        r.fileId = *fileId;
    } else {
        if (!r.recordingId)
            typeError(QStringLiteral("fileId"), "a string");
        r.fileId = *r.recordingId;
    }
    // These three values are not kept; reading them makes a wrong type fail here.
    optionalString(json, QStringLiteral("audioKey"));
    optionalString(json, QStringLiteral("audioExt"));
    requiredNumber(json, QStringLiteral("expiresIn"));
    r.maxBytes = byteLimit(json, QStringLiteral("maxBytes"));
    return r;
}

PresignUploadResponse PresignUploadResponse::fromJsonText(const QByteArray &body)
{
    PresignUploadResponse r = fromJson(decodeObject(body));
    // The form must carry the fields as the server listed them: a decoded
    // object has lost that order.
    const QStringList order = jsonKeyOrder(body, {QStringLiteral("upload"), QStringLiteral("fields")});
    // A key's rank is its position in the text. Keys missing from `order` share the rank past its
    // end, so they come last in their present order; with an empty `order` nothing moves.
    std::stable_sort(r.fields.begin(), r.fields.end(), [&order](const auto &a, const auto &b) {
        const auto rank = [&order](const QString &key) {
            const qsizetype at = order.indexOf(key);
            return at < 0 ? order.size() : at;
        };
        return rank(a.first) < rank(b.first);
    });
    return r;
}

QStringList jsonKeyOrder(const QByteArray &json, const QStringList &path)
{
    // The scanner does not judge the values it skips, so Qt parses the text first. Invalid JSON,
    // like a path that leads nowhere, answers an empty list.
    if (QJsonDocument::fromJson(json).isNull())
        return {};
    return KeyOrderScanner(json).keysAt(path).value_or(QStringList{});
}

PresignDownloadResponse PresignDownloadResponse::fromJson(const QJsonObject &json)
{
    PresignDownloadResponse r;
    r.download = requiredString(json, QStringLiteral("download"));
    // The fields from here on are checked for their type only; `download` alone is kept.
    requiredString(json, QStringLiteral("key"));
    requiredString(json, QStringLiteral("fileId"));
    optionalString(json, QStringLiteral("recordingId"));
    requiredNumber(json, QStringLiteral("expiresIn"));
    return r;
}

UploadSessionInfo UploadSessionInfo::fromJson(const QJsonObject &json)
{
    UploadSessionInfo info;
    info.uploadId = optionalString(json, QStringLiteral("uploadId"));
    info.s3Key = optionalString(json, QStringLiteral("s3Key"));
    const auto status = optionalString(json, QStringLiteral("status"));
    // An empty optional equals none of these names, so a missing status, like an unknown one,
    // leaves `info.status` at its default.
    if (status == QLatin1String("IN_PROGRESS"))
        info.status = UploadSessionStatus::inProgress;
    else if (status == QLatin1String("AWAITING_COMPLETE"))
        info.status = UploadSessionStatus::awaitingComplete;
    else if (status == QLatin1String("COMPLETED"))
        info.status = UploadSessionStatus::completed;
    else if (status == QLatin1String("ABORTED"))
        info.status = UploadSessionStatus::aborted;
    // JSON numbers arrive as doubles: a fraction is cut, and a missing or null count reads as 0.
    info.totalParts = static_cast<qint64>(std::trunc(optionalNumber(json, QStringLiteral("totalParts")).value_or(0)));
    info.partsCompleted =
        static_cast<qint64>(std::trunc(optionalNumber(json, QStringLiteral("partsCompleted")).value_or(0)));
    info.progress = optionalNumber(json, QStringLiteral("progress")).value_or(0.0);
    return info;
}

size_t qHash(const UploadSessionInfo &info, size_t basis)
{
    // The has_value flags go in beside the texts, because value_or gives an absent id the same
    // text as an empty one.
    return qHashMulti(basis, info.uploadId.value_or(QString()), info.uploadId.has_value(),
                      info.s3Key.value_or(QString()), info.s3Key.has_value(), static_cast<int>(info.status),
                      info.totalParts, info.partsCompleted, info.progress);
}

JobStatusResponse JobStatusResponse::fromJson(const QJsonObject &json)
{
    JobStatusResponse r;
    requiredString(json, QStringLiteral("jobId"));
    optionalString(json, QStringLiteral("status"));
    optionalString(json, QStringLiteral("executionArn"));
    // An `upload` that is missing or no object is passed over without an error, unlike a wrong
    // type in the fields above.
    const QJsonValue upload = json.value(QStringLiteral("upload"));
    if (upload.isObject())
        r.upload = UploadSessionInfo::fromJson(upload.toObject());
    r.createdAt = parseNaiveUtcTimestamp(optionalString(json, QStringLiteral("createdAt")));
    return r;
}

// Reads a time without a zone as UTC and converts one with an offset: a text ending in
// `T10:00:00.123456` gives 10:00:00.123 UTC, one ending in `T10:00:00+02:00` gives 08:00 UTC. Text
// that does not parse gives nullopt, not an exception.
std::optional<QDateTime> JobStatusResponse::parseNaiveUtcTimestamp(const std::optional<QString> &text)
{
    if (!text || text->isEmpty())
        return std::nullopt;
    QString value = text->trimmed();
    // Qt reads at most milliseconds; keep the first three fraction digits.
    static const QRegularExpression fraction(QStringLiteral("\\.(\\d{3})\\d+"));
    value.replace(fraction, QStringLiteral(".\\1"));
    QDateTime parsed = QDateTime::fromString(value, Qt::ISODateWithMs);
    if (!parsed.isValid())
        return std::nullopt;
    // Qt takes a text without a zone as local time. Date and time are relabelled as UTC here, not
    // converted, so the result does not depend on the machine's zone.
    if (parsed.timeSpec() == Qt::LocalTime)
        parsed = QDateTime(parsed.date(), parsed.time(), Qt::UTC);
    return parsed.toUTC();
}

// Starts one counter per part at 0. A negative count is raised to 0 first, since the cast to
// size_t would turn it into a huge number.
UploadProgressAggregator::UploadProgressAggregator(qint64 fileSize, int parts)
    : m_fileSize(fileSize), m_counters(static_cast<size_t>(std::max(parts, 0)), 0)
{
}

// Takes a part's count only when it grows. A retried part reports from its start again, so after 5
// MiB a report of 1 MiB is ignored and the sum does not fall back. `part` counts from 0, and false
// tells the caller that there is nothing new to show.
bool UploadProgressAggregator::update(int part, qint64 bytes)
{
    if (part < 0 || part >= static_cast<int>(m_counters.size()) || bytes <= m_counters[static_cast<size_t>(part)])
        return false;
    m_counters[static_cast<size_t>(part)] = bytes;
    return true;
}

qint64 UploadProgressAggregator::total() const
{
    qint64 sum = 0;
    for (qint64 c : m_counters)
        sum += c;
    // Holds the answer within the file size, whatever the parts reported.
    return std::clamp<qint64>(sum, 0, m_fileSize);
}

// --- Service ------------------------------------------------------------------

VeskApiService::VeskApiService(std::shared_ptr<auth::VeskAuthClient> auth) : VeskApiService(std::move(auth), Options{}) {}

// Fills in what the options leave unset. The methods below use the base URL, the timers and the
// jitter without testing them for null.
VeskApiService::VeskApiService(std::shared_ptr<auth::VeskAuthClient> auth, Options options)
    : m_auth(std::move(auth)), m_options(std::move(options))
{
    if (!m_options.baseUrl)
        m_options.baseUrl = [] { return AppConfig::presignUrl(); };
    if (!m_options.clock)
        m_options.clock = &Clock::system();
    if (!m_options.timers)
        m_options.timers = &TimerFactory::system();
    if (!m_options.jitter)
        m_options.jitter = [](qint64 cap) {
            QRandomGenerator random(static_cast<quint32>(QRandomGenerator::global()->generate()));
            // bounded() excludes its upper end, so the added 1 makes the cap itself possible: a
            // cap of 2000 draws from 0 to 2000 ms.
            return static_cast<qint64>(random.bounded(static_cast<quint64>(cap) + 1));
        };
}

VeskApiService::~VeskApiService() = default;

// Made by the first request: the service is built with the sync session, which
// exists from the first frame, and most sessions upload nothing for a while.
QNetworkAccessManager *VeskApiService::network()
{
    if (!m_network) {
        m_network = std::make_unique<QNetworkAccessManager>();
        m_network->setTransferTimeout(int(kTransferTimeout.count()));
        // A finished reply stays alive for whoever holds it; see ReplyPtr.
        m_network->setAutoDeleteReplies(false);
    }
    return m_network.get();
}

// Parts are sent from a thread of their own (see FileRangeSender).
FileRangeSender &VeskApiService::partSender()
{
    if (!m_partSender)
        m_partSender = std::make_unique<FileRangeSender>(kTransferTimeout);
    return *m_partSender;
}

// Rounds a hundredth of the file up, so a file cut at that size has at most 100 parts:
// 1,000,000,050 bytes give 10,000,001. The limits are applied afterwards, so the lower one means
// fewer parts and the upper one can mean more.
qint64 VeskApiService::requestedPartSize(qint64 fileSize)
{
    const qint64 hundredth = (fileSize + 99) / 100;
    return std::clamp(hundredth, kMinPartSize, kMaxPartSize);
}

// Asks for the credentials on each use and turns whatever goes wrong into one runtime_error, with
// the cause only in the log. In uploadPart that type counts as retryable.
QCoro::Task<QList<std::pair<QByteArray, QByteArray>>> VeskApiService::authHeaders()
{
    QString token;
    std::exception_ptr failure;
    try {
        if (!m_auth)
            throw std::runtime_error("no sign-in client");
        token = (co_await m_auth->credentials()).accessToken;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        AppLogger::error(QStringLiteral("Error getting Auth0 credentials"), describeError(failure));
        throw std::runtime_error("Authentication failed: Unable to get access token");
    }
    co_return QList<std::pair<QByteArray, QByteArray>>{{"Authorization", "Bearer " + token.toUtf8()}};
}

// The credentials are awaited before the request is built, and `token` is handed to the exchange
// alone. Judging the status is left to the caller, since exchange returns every HTTP status as an
// answer.
QCoro::Task<HttpAnswer> VeskApiService::call(QByteArray method, QString path, QByteArray body, CancelToken *token)
{
    const auto headers = co_await authHeaders();
    QNetworkRequest request(QUrl(m_options.baseUrl() + path));
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);
    request.setRawHeader("Content-Type", "application/json");
    QNetworkAccessManager *network = this->network();
    std::function<QNetworkReply *()> issue = [network, request, method, body] {
        return network->sendCustomRequest(request, method, body);
    };
    HttpAnswer answer = co_await exchange(std::move(issue), token);
    co_return answer;
}

QCoro::Task<PresignUploadResponse> VeskApiService::getPresignUpload(QString contentType, QString extension,
                                                                    PresignType type, std::optional<QString> fileId,
                                                                    std::optional<QString> recordingId,
                                                                    std::optional<QString> title)
{
    // Optional values that are unset are left out of the body, not sent as null.
    OrderedJson body;
    body.add(QStringLiteral("type"), presignTypeName(type))
        .add(QStringLiteral("operation"), QStringLiteral("upload"))
        .add(QStringLiteral("ext"), extension);
    if (fileId)
        body.add(QStringLiteral("fileId"), *fileId);
    if (recordingId)
        body.add(QStringLiteral("recordingId"), *recordingId);
    body.add(QStringLiteral("contentType"), contentType);
    if (title)
        body.add(QStringLiteral("title"), *title);
    const HttpAnswer answer = co_await call("POST", QStringLiteral("/presign"), body.toJson());
    // Two tests give two error types: a status outside 200 to 299 throws HttpResponseError with
    // its body, another success such as 201 throws the runtime_error of failWith. The same pair
    // returns in the requests below.
    requireStatus(answer, 200, 299);
    if (answer.status != 200)
        failWith(QStringLiteral("Presign upload failed: "), answer);
    // Decoded from the raw text, because the order of the form fields is needed.
    co_return PresignUploadResponse::fromJsonText(answer.body);
}

QCoro::Task<PresignDownloadResponse> VeskApiService::getPresignDownload(QString extension, QString fileId,
                                                                        std::optional<QString> recordingId,
                                                                        PresignType type)
{
    // Refused before a request is sent. As this is a coroutine, the exception reaches the caller
    // when the task is awaited.
    if (type == PresignType::recording)
        throw InvalidArgumentError(QStringLiteral("type"), QStringLiteral("Recording type does not support download operation"),
                                   presignTypeName(type));
    OrderedJson body;
    body.add(QStringLiteral("type"), presignTypeName(type))
        .add(QStringLiteral("operation"), QStringLiteral("download"))
        .add(QStringLiteral("fileId"), fileId);
    if (recordingId)
        body.add(QStringLiteral("recordingId"), *recordingId);
    body.add(QStringLiteral("ext"), extension);
    const HttpAnswer answer = co_await call("POST", QStringLiteral("/presign"), body.toJson());
    requireStatus(answer, 200, 299);
    if (answer.status != 200)
        failWith(QStringLiteral("Presign download failed: "), answer);
    co_return PresignDownloadResponse::fromJson(decodeObject(answer.body));
}

// Posts the file as a multipart form with the presigned fields first and the file last, since S3
// ignores form fields that come after the file. The URL and the fields are copied out of `presign`
// before the first suspension.
QCoro::Task<void> VeskApiService::uploadToS3(const PresignUploadResponse &presign, QString file, Progress progress)
{
    QNetworkAccessManager *network = this->network();
    const QUrl url(presign.url);
    const auto fields = presign.fields;
    std::function<QNetworkReply *()> issue = [network, url, fields, file]() -> QNetworkReply * {
        auto *form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
        for (const auto &[name, value] : fields) {
            QHttpPart part;
            part.setHeader(QNetworkRequest::ContentDispositionHeader,
                           QStringLiteral("form-data; name=\"%1\"").arg(name));
            part.setBody(value.toUtf8());
            form->append(part);
        }
        QHttpPart filePart;
        const QFileInfo info(file);
        // The type is taken from the name alone, without reading the file.
        const QMimeType mime = QMimeDatabase().mimeTypeForFile(info.fileName(), QMimeDatabase::MatchExtension);
        filePart.setHeader(QNetworkRequest::ContentTypeHeader,
                           mime.isDefault() ? QStringLiteral("application/octet-stream") : mime.name());
        filePart.setHeader(QNetworkRequest::ContentDispositionHeader,
                           QStringLiteral("form-data; name=\"file\"; filename=\"%1\"").arg(info.fileName()));
        // The device is a child of the form, so it lives as long as the body may be read, and
        // deleting the form after a failed open removes it too.
        auto *device = new FileRangeDevice(file, 0, info.size(), form);
        if (!device->open(QIODevice::ReadOnly)) {
            delete form;
            throw std::runtime_error(QStringLiteral("Cannot read %1").arg(info.fileName()).toStdString());
        }
        filePart.setBodyDevice(device);
        form->append(filePart);
        QNetworkReply *reply = network->post(QNetworkRequest(url), form);
        // post() does not take over the form. As a child of the reply it stays alive during the
        // sending and goes when the reply goes.
        form->setParent(reply);
        return reply;
    };
    // The client reports (0, 0) once the body is out; only real counts go on.
    std::function<void(qint64, qint64)> sent;
    if (progress)
        sent = [progress](qint64 done, qint64 total) {
            if (total > 0)
                progress(done, total);
        };
    const HttpAnswer answer = co_await exchange(std::move(issue), nullptr, std::move(sent));
    // From 400 on, the HttpResponseError carries the storage's body, in which
    // isTerminalUploadError looks for `EntityTooLarge`. Lower statuses other than 200 and 204 end
    // in failWith below.
    requireStatus(answer, 0, 399);
    if (answer.status != 200 && answer.status != 204)
        failWith(QStringLiteral("S3 upload failed: "), answer);
}

QCoro::Task<QString> VeskApiService::uploadFile(QString extension, QString file, QString fileId,
                                                std::optional<QString> recordingId, PresignType type)
{
    // The size limit is part of the presign answer, so the request comes first and the file is
    // measured after it. A file of exactly `maxBytes` passes.
    const PresignUploadResponse presign =
        co_await getPresignUpload(contentTypeForExtension(extension), extension, type, fileId, recordingId);
    const QFileInfo info(file);
    if (!info.exists())
        throw std::runtime_error(QStringLiteral("Cannot read %1").arg(info.fileName()).toStdString());
    if (info.size() > presign.maxBytes)
        throw FileTooLargeException(presign.fileId, info.size(), presign.maxBytes);
    co_await uploadToS3(presign, file, {});
    co_return presign.fileId;
}

QCoro::Task<QString> VeskApiService::uploadAsset(QString extension, QString file, QString fileId)
{
    // The presign request names image/jpeg whatever `extension` is, while the file part of the
    // form takes its type from the file name.
    const PresignUploadResponse presign =
        co_await getPresignUpload(QStringLiteral("image/jpeg"), extension, PresignType::assets, fileId);
    co_await uploadToS3(presign, file, {});
    co_return presign.fileId;
}

// Tells the service that the bytes are in place, so it belongs after the upload. Both 200 and 202
// count as success, and an answer without `executionArn` gives an empty string.
QCoro::Task<QString> VeskApiService::completeUpload(QString recordingId, QString key)
{
    const HttpAnswer answer = co_await call("POST", QStringLiteral("/jobs/%1/complete").arg(recordingId),
                                            OrderedJson().add(QStringLiteral("key"), key).toJson());
    requireStatus(answer, 200, 299);
    if (answer.status != 200 && answer.status != 202)
        failWith(QStringLiteral("Job complete failed: "), answer);
    co_return optionalString(decodeObject(answer.body), QStringLiteral("executionArn")).value_or(QString());
}

QCoro::Task<void> VeskApiService::abortUpload(QString jobId, QString key, QString uploadId)
{
    const HttpAnswer answer = co_await call(
        "POST", QStringLiteral("/jobs/%1/abort").arg(jobId),
        OrderedJson().add(QStringLiteral("uploadId"), uploadId).add(QStringLiteral("key"), key).toJson());
    // Statuses up to 499 are accepted, so a 404 ends normally while a 503 throws.
    requireStatus(answer, 0, 499);
}

QCoro::Task<JobStatusResponse> VeskApiService::getJobStatus(QString jobId)
{
    const HttpAnswer answer = co_await call("GET", QStringLiteral("/jobs/%1").arg(jobId), {});
    // Tested before requireStatus, which would turn a 404 into an HttpResponseError without the
    // job's id.
    if (answer.status == 404)
        throw JobNotFoundException(jobId);
    requireStatus(answer, 200, 200);
    co_return JobStatusResponse::fromJson(decodeObject(answer.body));
}

// --- Recording upload -------------------------------------------------------------

QCoro::Task<QString> VeskApiService::uploadRecording(QString extension, QString file, Progress progress,
                                                     std::function<void(QString)> onRecordingId)
{
    const qint64 size = QFileInfo(file).size();
    const QString contentType = contentTypeForExtension(extension);
    // A file of exactly the threshold already goes in parts.
    if (size >= kMultipartThreshold)
        co_return co_await uploadRecordingMultipart(extension, contentType, file, size, progress, onRecordingId);

    // No id is sent along; the answer must name the recording, so `recordingId` is required here
    // although fromJson treats it as optional.
    const PresignUploadResponse presign = co_await getPresignUpload(
        contentType, extension, PresignType::recording, std::nullopt, std::nullopt, QStringLiteral("Processing..."));
    if (!presign.recordingId)
        throw JsonTypeError(QStringLiteral("Response field 'recordingId' is missing"));
    const QString recordingId = *presign.recordingId;
    // Reported before the bytes go out, so the caller knows the id even if the upload then fails.
    if (onRecordingId)
        onRecordingId(recordingId);
    // An exception from uploadToS3 skips completeUpload, so the job is not completed without its
    // file.
    co_await uploadToS3(presign, file, progress);
    co_await completeUpload(recordingId, presign.key);
    co_return recordingId;
}

QCoro::Task<VeskApiService::MultipartSession> VeskApiService::multipartInit(QString contentType, QString extension,
                                                                            qint64 partSize, qint64 totalBytes)
{
    OrderedJson body;
    body.add(QStringLiteral("type"), QStringLiteral("recording"))
        .add(QStringLiteral("operation"), QStringLiteral("multipartInit"))
        .add(QStringLiteral("contentType"), contentType)
        .add(QStringLiteral("ext"), extension)
        .add(QStringLiteral("title"), QStringLiteral("Processing..."))
        .add(QStringLiteral("partSizeBytes"), partSize)
        .add(QStringLiteral("totalBytes"), totalBytes);
    const HttpAnswer answer = co_await call("POST", QStringLiteral("/presign"), body.toJson());
    requireStatus(answer, 200, 299);
    if (answer.status != 200)
        failWith(QStringLiteral("multipartInit failed: "), answer);
    const QJsonObject json = decodeObject(answer.body);
    MultipartSession session;
    session.uploadId = requiredString(json, QStringLiteral("uploadId"));
    session.recordingId = requiredString(json, QStringLiteral("recordingId"));
    session.key = requiredString(json, QStringLiteral("key"));
    // The service may answer another part size, and then its number wins, because the part count
    // and the offsets must follow one size. Without an answer the requested size stands.
    // uploadRecordingMultipart checks that the result is positive.
    const auto answered = optionalNumber(json, QStringLiteral("partSizeBytes"));
    session.partSizeBytes = answered ? static_cast<qint64>(std::trunc(*answered)) : partSize;
    optionalString(json, QStringLiteral("checksumAlgorithm"));
    co_return session;
}

// Fetches the URLs of parts 1 to `parts` in batches and answers them by part number. An empty map
// is a valid outcome, since uploadPart then asks for its URL itself. A failed batch is logged
// instead of thrown and drops the URLs of the earlier batches too. `session` is read across the
// waits and must outlive the task.
QCoro::Task<QMap<int, QString>> VeskApiService::prefetchPartUrls(const MultipartSession &session, int parts)
{
    QMap<int, QString> urls;
    if (!m_batchPresign)
        co_return urls;
    try {
        // Part numbers count from 1. With a batch size of 100, for instance, 250 parts would be
        // asked for as 1 to 100, 101 to 200 and 201 to 250.
        for (int first = 1; first <= parts; first += kBatchSize) {
            QJsonArray numbers;
            for (int n = first; n <= std::min(parts, first + kBatchSize - 1); ++n)
                numbers.append(n);
            OrderedJson body;
            body.add(QStringLiteral("type"), QStringLiteral("recording"))
                .add(QStringLiteral("operation"), QStringLiteral("multipartParts"))
                .add(QStringLiteral("uploadId"), session.uploadId)
                .add(QStringLiteral("key"), session.key)
                .add(QStringLiteral("partNumbers"), numbers);
            const HttpAnswer answer = co_await call("POST", QStringLiteral("/presign"), body.toJson());
            requireStatus(answer, 0, 499);
            // These two statuses turn the batch request off for later uploads through this object
            // as well. Other failures go to the handler below and leave the flag as it is.
            if (answer.status == 400 || answer.status == 404) {
                m_batchPresign = false;
                co_return QMap<int, QString>{};
            }
            if (answer.status != 200)
                failWith(QStringLiteral("multipartParts failed: "), answer);
            // A missing or null list becomes an empty array and adds no URLs; the parts concerned
            // are presigned one by one later.
            const QJsonValue list = decodeObject(answer.body).value(QStringLiteral("urls"));
            if (!list.isNull() && !list.isUndefined() && !list.isArray())
                typeError(QStringLiteral("urls"), "an array or null");
            for (const QJsonValue &element : list.toArray()) {
                if (!element.isObject())
                    typeError(QStringLiteral("urls[]"), "an object");
                const QJsonObject entry = element.toObject();
                const int number = static_cast<int>(requiredNumber(entry, QStringLiteral("partNumber")));
                urls.insert(number, requiredString(entry, QStringLiteral("url")));
            }
        }
    } catch (...) {
        AppLogger::warning(QStringLiteral("Batch presign request failed; falling back to per-part for this upload "
                                          "only (flag left unchanged): ") +
                           describeError(std::current_exception()));
        co_return QMap<int, QString>{};
    }
    co_return urls;
}

QCoro::Task<QString> VeskApiService::presignSinglePart(const MultipartSession &session, int partNumber,
                                                       CancelToken *token)
{
    // Serves a part that the batch left out or whose URL was refused with 403. The token lets a
    // failure in another worker end this request as well.
    OrderedJson body;
    body.add(QStringLiteral("type"), QStringLiteral("recording"))
        .add(QStringLiteral("operation"), QStringLiteral("multipartPart"))
        .add(QStringLiteral("uploadId"), session.uploadId)
        .add(QStringLiteral("key"), session.key)
        .add(QStringLiteral("partNumber"), partNumber);
    const HttpAnswer answer = co_await call("POST", QStringLiteral("/presign"), body.toJson(), token);
    requireStatus(answer, 200, 299);
    co_return requiredString(decodeObject(answer.body), QStringLiteral("url"));
}

namespace {

// What uploadPart does next: cancelled and fatal end the part at once, presignExpired tries again
// with a new URL, retryable with the one it has.
enum class PartErrorKind { cancelled, fatal, presignExpired, retryable };

QString kindText(PartErrorKind kind)
{
    switch (kind) {
    case PartErrorKind::cancelled: return QStringLiteral("_PartErrorKind.cancelled");
    case PartErrorKind::fatal: return QStringLiteral("_PartErrorKind.fatal");
    case PartErrorKind::presignExpired: return QStringLiteral("_PartErrorKind.presignExpired");
    case PartErrorKind::retryable: return QStringLiteral("_PartErrorKind.retryable");
    }
    return {};
}

// Sorts a failed attempt for uploadPart; `error` must not be null. A 403 is taken as an expired
// URL, 408, 429 and anything from 500 on as passing trouble, and another refused status such as
// 404 as final. Exceptions of other types, such as a time-out or a failed sign-in, are retried.
PartErrorKind classify(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const HttpCancelledError &) {
        return PartErrorKind::cancelled;
    } catch (const HttpResponseError &e) {
        if (e.status() == 403)
            return PartErrorKind::presignExpired;
        if (e.status() >= 500 || e.status() == 408 || e.status() == 429)
            return PartErrorKind::retryable;
        return PartErrorKind::fatal;
    } catch (...) {
        return PartErrorKind::retryable;
    }
}

} // namespace

QCoro::Task<VeskApiService::UploadedPart> VeskApiService::uploadPart(const MultipartSession &session, QString file,
                                                                     int partNumber, qint64 offset, qint64 length,
                                                                     std::optional<QString> url, CancelToken *token,
                                                                     std::function<void(qint64)> sent)
{
    // Makes up to kMaxAttempts attempts; the loop is left by the co_return or by a rethrow.
    // `token` must not be null here, since it is read after the wait.
    for (int attempt = 1;; ++attempt) {
        // The failure is carried out of the handler because C++ does not allow co_await inside a
        // catch block, and the wait before the next attempt needs one.
        std::exception_ptr failure;
        try {
            // Fills the gap when the batch gave no URL or the last attempt dropped an expired one.
            // A failure here uses up an attempt, like one of the upload itself.
            if (!url)
                url = co_await presignSinglePart(session, partNumber, token);
            QNetworkRequest request{QUrl(*url)};
            request.setRawHeader("content-length", QByteArray::number(length));
            request.setRawHeader("Content-Type", "application/octet-stream");
            std::function<void(qint64, qint64)> progress = [sent, length](qint64 done, qint64) {
                // Capped at the part's length, so a part cannot count for more than its own bytes.
                if (sent)
                    sent(std::min(done, length));
            };
            const HttpAnswer answer =
                co_await partSender().put(std::move(request), file, offset, length, token, std::move(progress));
            requireStatus(answer, 0, 399);
            // The ETag goes back to the service in multipartComplete, next to the part's number.
            co_return UploadedPart{partNumber, QString::fromUtf8(answer.header("etag"))};
        } catch (...) {
            failure = std::current_exception();
        }
        const PartErrorKind kind = classify(failure);
        // Passed on without a log line: the pool cancels its token only after another part has
        // failed.
        if (kind == PartErrorKind::cancelled)
            std::rethrow_exception(failure);
        if (kind == PartErrorKind::fatal) {
            AppLogger::error(QStringLiteral("Part %1 failed with non-retryable error").arg(partNumber),
                             describeError(failure));
            std::rethrow_exception(failure);
        }
        if (kind == PartErrorKind::presignExpired)
            url.reset();
        // The last attempt ends here without a wait. Attempts lost to an expired URL count against
        // the same limit.
        if (attempt == kMaxAttempts) {
            AppLogger::error(QStringLiteral("Part %1 exhausted %2 retries").arg(partNumber).arg(kMaxAttempts),
                             describeError(failure));
            std::rethrow_exception(failure);
        }
        // The cap doubles with the attempt up to 30 s: attempt 1 gives 2000 ms, 2 gives 4000, 4
        // gives 16000, and 5 would give 32 s, cut to 30000. The jitter picks the actual wait, by
        // default anywhere from 0 to the cap, which spreads the retries of parallel workers.
        const qint64 capMs = std::min<qint64>(qint64(1) << attempt, 30) * 1000;
        const qint64 delayMs = m_options.jitter(capMs);
        AppLogger::warning(QStringLiteral("Part %1 attempt %2 failed (%3), retrying in %4ms: %5")
                               .arg(partNumber)
                               .arg(attempt)
                               .arg(kindText(kind))
                               .arg(delayMs)
                               .arg(describeError(failure)));
        co_await cancellableDelay(*m_options.timers, std::chrono::milliseconds(delayMs), token);
        // A cancel only shortens the wait, so the token has to be asked here. This rethrows the
        // part's own last failure; runWorker still keeps the one that came first.
        if (token->isCancelled())
            std::rethrow_exception(failure);
    }
}

// State shared by the workers of one upload. `next` is the index to claim next, from 0, while
// `urls` is keyed by part number, from 1. `partSlots` belongs to the caller and must outlive the
// workers. `progress` must be set, since runWorker calls it without a test.
struct VeskApiService::Pool {
    MultipartSession session;
    QString file;
    qint64 size = 0;
    int parts = 0;
    int next = 0;
    std::exception_ptr firstFailure;
    CancelToken token;
    QMap<int, QString> urls;
    std::vector<std::optional<UploadedPart>> *partSlots = nullptr;
    std::function<void(int, qint64)> progress;
};

QCoro::Task<void> VeskApiService::runWorker(std::shared_ptr<Pool> pool)
{
    for (;;) {
        // No co_await stands between reading and raising the counter, so workers taking turns on
        // one thread do not claim the same part. `next` may run past `parts`, which the test below
        // allows for; a stored failure keeps further parts from starting.
        const int i = pool->next++;
        if (i >= pool->parts || pool->firstFailure)
            co_return;
        const qint64 offset = qint64(i) * pool->session.partSizeBytes;
        // The last part takes what is left: 25 MiB in parts of 10 MiB gives index 2 the offset 20
        // MiB and the length 5 MiB.
        const qint64 length = std::min(pool->size - offset, pool->session.partSizeBytes);
        std::optional<QString> url;
        if (pool->urls.contains(i + 1))
            url = pool->urls.value(i + 1);
        try {
            std::function<void(qint64)> sent = [pool, i](qint64 v) { pool->progress(i, v); };
            UploadedPart part = co_await uploadPart(pool->session, pool->file, i + 1, offset, length, url,
                                                    &pool->token, std::move(sent));
            (*pool->partSlots)[static_cast<size_t>(i)] = part;
            // Brings the part to its full length, in case the last count from the client fell
            // short of it.
            pool->progress(i, length);
        } catch (...) {
            // Stored before the cancel, because cancelling makes the other workers fail with
            // HttpCancelledError, and those errors must not take the place of the cause.
            if (!pool->firstFailure)
                pool->firstFailure = std::current_exception();
            pool->token.cancel(QStringLiteral("part %1 failed terminally").arg(i + 1));
            co_return;
        }
    }
}

QCoro::Task<void> VeskApiService::uploadPartsWithPool(const MultipartSession &session, QString file, qint64 size,
                                                      std::vector<std::optional<UploadedPart>> &partSlots,
                                                      std::function<void(int, qint64)> partProgress)
{
    auto pool = std::make_shared<Pool>();
    pool->session = session;
    pool->file = file;
    pool->size = size;
    pool->parts = static_cast<int>(partSlots.size());
    pool->partSlots = &partSlots;
    pool->progress = std::move(partProgress);
    // Fetched before a worker starts, as the workers look up their URL once per part and only read
    // the map.
    pool->urls = co_await prefetchPartUrls(session, pool->parts);
    std::vector<QCoro::Task<void>> workers;
    // QCoro tasks start when they are called, so the workers are already under way while the loop
    // below waits for the first.
    for (int w = 0; w < std::min(pool->parts, kMaxWorkers); ++w)
        workers.push_back(runWorker(pool));
    // Waits for the workers even after a failure, because they write through `partSlots` into the
    // caller's vector. runWorker catches what its parts throw, so the failure is taken from the
    // pool afterwards.
    for (auto &worker : workers)
        co_await std::move(worker);
    if (pool->firstFailure)
        std::rethrow_exception(pool->firstFailure);
}

QCoro::Task<void> VeskApiService::multipartComplete(const MultipartSession &session, std::vector<UploadedPart> parts)
{
    // The list follows the order of `parts`. S3 wants ascending part numbers, which the caller
    // sees to by sorting.
    QJsonArray list;
    for (const UploadedPart &p : parts)
        list.append(QJsonObject{{QStringLiteral("partNumber"), p.partNumber}, {QStringLiteral("eTag"), p.eTag}});
    OrderedJson body;
    body.add(QStringLiteral("type"), QStringLiteral("recording"))
        .add(QStringLiteral("operation"), QStringLiteral("multipartComplete"))
        .add(QStringLiteral("uploadId"), session.uploadId)
        .add(QStringLiteral("key"), session.key)
        .add(QStringLiteral("recordingId"), session.recordingId)
        .add(QStringLiteral("parts"), list);
    const HttpAnswer answer = co_await call("POST", QStringLiteral("/presign"), body.toJson());
    requireStatus(answer, 200, 299);
    if (answer.status != 200)
        failWith(QStringLiteral("multipartComplete failed: "), answer);
}

QCoro::Task<void> VeskApiService::multipartAbort(const MultipartSession &session)
{
    OrderedJson body;
    body.add(QStringLiteral("type"), QStringLiteral("recording"))
        .add(QStringLiteral("operation"), QStringLiteral("multipartAbort"))
        .add(QStringLiteral("uploadId"), session.uploadId)
        .add(QStringLiteral("key"), session.key);
    // The limit of 15 s keeps a hanging request from holding back the error that led to the abort.
    // The callback refers to `limit`, so the timer handle is declared after it and is destroyed
    // first.
    CancelToken limit;
    auto timer = m_options.timers->singleShot(std::chrono::seconds(15),
                                              [&limit] { limit.cancel(QStringLiteral("multipartAbort timed out")); });
    const HttpAnswer answer = co_await call("POST", QStringLiteral("/presign"), body.toJson(), &limit);
    // As in abortUpload, a 4xx ends normally; only statuses from 500 on throw.
    requireStatus(answer, 0, 499);
}

QCoro::Task<QString> VeskApiService::uploadRecordingMultipart(QString extension, QString contentType, QString file,
                                                              qint64 size, Progress progress,
                                                              std::function<void(QString)> onRecordingId)
{
    // `session` stays in this frame to the end, so the tasks awaited below may hold it by
    // reference.
    const MultipartSession session = co_await multipartInit(contentType, extension, requestedPartSize(size), size);
    if (onRecordingId)
        onRecordingId(session.recordingId);
    // The size comes from the service and is the divisor below, so zero and negative values stop
    // here.
    if (session.partSizeBytes <= 0)
        throw std::runtime_error("multipartInit answered a part size that is not positive");
    // Rounds up so that a remainder gets a part of its own; in small numbers, (25 + 10 - 1) / 10 =
    // 3.
    const int parts = static_cast<int>((size + session.partSizeBytes - 1) / session.partSizeBytes);
    auto aggregator = std::make_shared<UploadProgressAggregator>(size, parts);
    std::vector<std::optional<UploadedPart>> partSlots(static_cast<size_t>(parts));

    std::exception_ptr failure;
    try {
        // Copies of this lambda share the one aggregator. Only a count that grew is passed on, as
        // the sum over the parts against the whole size.
        std::function<void(int, qint64)> partProgress = [aggregator, progress, size](int i, qint64 v) {
            if (aggregator->update(i, v) && progress)
                progress(aggregator->total(), size);
        };
        co_await uploadPartsWithPool(session, file, size, partSlots, std::move(partProgress));
        // A failed part has made uploadPartsWithPool throw, so the slots are filled when this
        // runs. The sort secures the ascending order that multipartComplete needs.
        std::vector<UploadedPart> done;
        for (const auto &slot : partSlots)
            if (slot)
                done.push_back(*slot);
        std::sort(done.begin(), done.end(),
                  [](const UploadedPart &a, const UploadedPart &b) { return a.partNumber < b.partNumber; });
        // Stands inside the try, so a refused completion leads to an abort just as a failed part
        // does.
        co_await multipartComplete(session, std::move(done));
    } catch (...) {
        failure = std::current_exception();
    }
    // The abort is sent from here because the handler above may not use co_await. Its own failure
    // is only logged, and the caller gets the error that ended the upload.
    if (failure) {
        AppLogger::error(QStringLiteral("Multipart upload failed, attempting abort"), describeError(failure));
        try {
            co_await multipartAbort(session);
        } catch (...) {
            AppLogger::warning(QStringLiteral("multipartAbort failed for uploadId=%1: %2")
                                   .arg(session.uploadId, describeError(std::current_exception())));
        }
        std::rethrow_exception(failure);
    }
    // Outside the try: the parts are joined by now, so a failure here reaches the caller without
    // an abort.
    co_await completeUpload(session.recordingId, session.key);
    co_return session.recordingId;
}

} // namespace corvane
