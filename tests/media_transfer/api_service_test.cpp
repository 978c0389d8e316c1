/*
 * Checks the transfer client in two stages. The plain tests feed hand-written JSON to the response
 * records and pin down which answers are accepted, held within bounds or refused, which errors
 * count as terminal, and that URL queries stay out of error texts. The fixture tests then run
 * uploads and requests against the local servers of MediaFixture: drive() runs a task and moves
 * the fake clock on when the loop is idle, and stored objects are compared with their sources by
 * SHA-256.
 */
#include "media_fixture.h"

#include "app/services/storage/atomic_local_storage.h"

#include <QJsonDocument>

#include <limits>

using namespace corvane;
using namespace corvane::testing;

namespace {

// Text that does not parse, or whose root is not an object, becomes an empty object rather than an
// error.
QJsonObject json(const char *text) { return QJsonDocument::fromJson(QByteArray(text)).object(); }

// Turns the outcome of f into text, so one EXPECT_EQ checks both type and message. An E gives its
// bare message, another std::exception gets a prefix, and a normal return gives "no error". The
// catch for E must stand first, as E may itself derive from std::exception.
template<typename E, typename F>
QString throwsText(F &&f)
{
    try {
        f();
    } catch (const E &e) {
        return QString::fromUtf8(e.what());
    } catch (const std::exception &e) {
        return QStringLiteral("wrong error: ") + QString::fromUtf8(e.what());
    }
    return QStringLiteral("no error");
}

} // namespace

TEST(MediaRecords, ContentTypesFollowTheLowerCasedExtension)
{
    const QList<std::pair<QString, QString>> cases{
        {"MP3", "audio/mpeg"}, {"wav", "audio/wav"}, {"m4a", "audio/m4a"},  {"Mov", "video/quicktime"},
        {"jpeg", "image/jpeg"}, {"json", "application/json"}, {"flac", "application/octet-stream"},
        {"", "application/octet-stream"}};
    for (const auto &[ext, type] : cases)
        EXPECT_EQ(contentTypeForExtension(ext), type) << ext.toStdString();
}

TEST(MediaRecords, PresignUploadAnswerNeedsItsFieldsAndFallsBackToTheRecordingId)
{
    const auto r = PresignUploadResponse::fromJson(json(
        R"({"upload":{"url":"http://x/b","fields":{"key":"k","policy":"p"}},"key":"k","fileId":null,
            "recordingId":"r1","expiresIn":3600,"maxBytes":1000.7})"));
    // A null fileId gives way to recordingId, and the fractional limit 1000.7 is cut to 1000.
    EXPECT_EQ(r.fileId, "r1");
    EXPECT_EQ(r.maxBytes, 1000);
    ASSERT_EQ(r.fields.size(), 2);
    EXPECT_EQ(r.fields[0].first, "key");

    for (const char *bad : {
             R"({"upload":{"url":"u","fields":{}},"key":"k","expiresIn":1,"maxBytes":1})",               // no ids
             R"({"upload":{"url":"u","fields":{}},"key":"k","fileId":"f","expiresIn":1})",               // no maxBytes
             R"({"upload":{"url":"u","fields":{"a":1}},"key":"k","fileId":"f","expiresIn":1,"maxBytes":1})", // field
             R"({"upload":{"url":"u","fields":{}},"key":"k","fileId":"f","expiresIn":"1","maxBytes":1})",
         })
        EXPECT_THROW(PresignUploadResponse::fromJson(json(bad)), JsonTypeError) << bad;
}

// The server's size limit is held within what a file size can be; a
// negative one is no limit at all but a malformed answer.
TEST(MediaRecords, AnAbsurdSizeLimitIsHeldOrRefused)
{
    // The limit is pasted in as raw JSON text, so the parser meets each number exactly as written,
    // with no C++ conversion beforehand.
    const auto withLimit = [](const char *limit) {
        const QByteArray text = QByteArray(R"({"upload":{"url":"u","fields":{}},"key":"k","fileId":"f",)")
                                + R"("expiresIn":1,"maxBytes":)" + limit + "}";
        return json(text.constData());
    };
    constexpr qint64 most = std::numeric_limits<qint64>::max();
    // Values beyond the range stop at 2^63-1. That bound has no exact double: it rounds up to
    // 2^63, which no longer fits a qint64, so the range has to be settled before converting.
    // Fractions are cut towards zero, which makes -0.5 a valid 0, while 4294967296.5 shows that
    // nothing passes through 32 bits.
    const std::pair<const char *, qint64> held[] = {
        {"1e300", most}, {"1e19", most}, {"9223372036854775807", most}, {"9.2e18", qint64(9200000000000000000)},
        {"0", 0},        {"0.9", 0},     {"-0.5", 0},                   {"4294967296.5", qint64(4294967296)}};
    for (const auto &[limit, expected] : held)
        EXPECT_EQ(PresignUploadResponse::fromJson(withLimit(limit)).maxBytes, expected) << limit;
    for (const char *refused : {"-1", "-1e300", "-9.9e18"})
        EXPECT_THROW(PresignUploadResponse::fromJson(withLimit(refused)), JsonTypeError) << refused;
}

// The form fields go out in the order the server listed them, which a
// decoded object loses (it sorts its keys).
TEST(MediaRecords, PresignFieldsKeepTheServersOrder)
{
    // Sorted by key, these fields would come out as Content-Type, acl, key, policy,
    // x-amz-signature, so the expected order can only come from the raw text.
    const QByteArray body = R"({"upload":{"url":"http://x/b","fields":{"policy":"p","key":"k",
        "x-amz-signature":"s","Content-Type":"audio/wav","acl":"private"}},"key":"k","fileId":"f",
        "expiresIn":1,"maxBytes":5})";
    const auto r = PresignUploadResponse::fromJsonText(body);
    QStringList names;
    for (const auto &[name, value] : r.fields)
        names << name;
    EXPECT_EQ(names, (QStringList{"policy", "key", "x-amz-signature", "Content-Type", "acl"}));
    EXPECT_EQ(r.fields[0].second, "p");
    EXPECT_THROW(PresignUploadResponse::fromJsonText(R"({"upload":{"url":"u","fields":{"a":1}}})"), JsonTypeError);

    // path names the object keys to walk down from the root, and keys are the names expected
    // there, in written order. An empty path means the root itself.
    struct Case {
        const char *json;
        QStringList path, keys;
    };
    // The string value of x holds braces and an escaped quote that must not end the object, and z
    // lies too deep to be listed. Escapes in a key are decoded. An array at the path, a cut-off
    // object and an array root give an empty list rather than an error, even though the cut-off
    // one has a readable key.
    const Case cases[] = {
        {R"({"b":1,"a":{"y":[1,{"z":2}],"x":"}\"{"}})", {"a"}, {"y", "x"}},
        {R"({"b":1,"a":{"y":[1,{"z":2}],"x":"}\"{"}})", {}, {"b", "a"}},
        {R"( { "q\"uote" : null , "n" : -1.5e3 , "t" : true } )", {}, {"q\"uote", "n", "t"}},
        {R"({"a":{"b":{"c":1,"a":2}}})", {"a", "b"}, {"c", "a"}},
        {R"({"a":[]})", {"a"}, {}},
        {R"({"a":1)", {}, {}},
        {R"([1,2])", {}, {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(jsonKeyOrder(c.json, c.path), c.keys) << c.json;
}

TEST(MediaRecords, UploadSessionInfoAndJobTimes)
{
    const auto info = UploadSessionInfo::fromJson(json(R"({"uploadId":"u","status":"in_progress","progress":0.5})"));
    EXPECT_EQ(info.status, UploadSessionStatus::unknown);
    EXPECT_EQ(info.totalParts, 0);
    EXPECT_EQ(info.progress, 0.5);
    EXPECT_FALSE(info.s3Key);
    // Both status texts are unrecognised and become unknown, and the original text plays no part
    // in equality or the hash.
    const auto same = UploadSessionInfo::fromJson(json(R"({"uploadId":"u","status":"x","progress":0.5})"));
    EXPECT_EQ(info, same);
    EXPECT_EQ(qHash(info), qHash(same));
    EXPECT_EQ(UploadSessionInfo::fromJson(json(R"({"status":"AWAITING_COMPLETE","totalParts":3.9})")).totalParts, 3);
    EXPECT_THROW(UploadSessionInfo::fromJson(json(R"({"totalParts":"3"})")), JsonTypeError);

    const QDateTime ten(QDate(2024, 5, 1), QTime(10, 0), Qt::UTC);
    // A time without a zone is read as UTC, so it equals the one marked Z. Microseconds are cut to
    // milliseconds: .250123 becomes 250 ms. Empty, unreadable and absent texts give no value
    // instead of an error.
    EXPECT_EQ(JobStatusResponse::parseNaiveUtcTimestamp(QStringLiteral("2024-05-01T10:00:00")), ten);
    EXPECT_EQ(JobStatusResponse::parseNaiveUtcTimestamp(QStringLiteral("2024-05-01T10:00:00Z")), ten);
    EXPECT_EQ(JobStatusResponse::parseNaiveUtcTimestamp(QStringLiteral("2024-05-01T10:00:00.250123")),
              ten.addMSecs(250));
    EXPECT_FALSE(JobStatusResponse::parseNaiveUtcTimestamp(QStringLiteral("")));
    EXPECT_FALSE(JobStatusResponse::parseNaiveUtcTimestamp(QStringLiteral("yesterday")));
    EXPECT_FALSE(JobStatusResponse::parseNaiveUtcTimestamp(std::nullopt));

    // An upload of the wrong type counts as absent here, unlike the mistyped totalParts above,
    // which throws.
    const auto job = JobStatusResponse::fromJson(json(R"({"jobId":"j","upload":"none","createdAt":null})"));
    EXPECT_FALSE(job.upload);
    EXPECT_FALSE(job.createdAt);
}

TEST(MediaRecords, ErrorTextsAndTerminalVerdicts)
{
    EXPECT_STREQ(JobNotFoundException(QStringLiteral("j1")).what(), "JobNotFoundException(jobId=j1)");
    EXPECT_STREQ(FileTooLargeException(QStringLiteral("f"), 11, 10).what(), "FileTooLargeException(f: 11 > policy max 10)");
    // Taking e by value as auto keeps the concrete exception type, which the verdicts below depend
    // on.
    auto ptr = [](auto e) { return std::make_exception_ptr(e); };
    EXPECT_TRUE(isTerminalUploadError(ptr(FileTooLargeException(QStringLiteral("f"), 11, 10))));
    EXPECT_TRUE(isTerminalUploadError(ptr(HttpResponseError(400, QStringLiteral("Bad Request"),
                                                            "<Error><Code>EntityTooLarge</Code></Error>"))));
    // A 400 without the EntityTooLarge code in its body is not terminal, so the status alone does
    // not settle it. Neither this 413 nor a dropped connection counts either.
    EXPECT_FALSE(isTerminalUploadError(ptr(HttpResponseError(400, QStringLiteral("Bad Request"), "other"))));
    EXPECT_FALSE(isTerminalUploadError(ptr(HttpResponseError(413, QStringLiteral("Too Large"), "EntityTooLarge"))));
    EXPECT_FALSE(isTerminalUploadError(ptr(HttpTransportError(QStringLiteral("reset"), false))));
    EXPECT_FALSE(isTerminalUploadError(nullptr));
}

TEST(MediaRecords, SignedUrlQueriesNeverReachErrorTexts)
{
    const QString url = QStringLiteral("http://127.0.0.1:9/corvane-media/a/b.mp3?X-Amz-Signature=abc&X-Amz-Credential=k");
    // The query is cut from the question mark to the next space, so the rest of the message stays
    // readable. A question mark outside a URL is left alone.
    EXPECT_EQ(redactUrlQueries(QStringLiteral("Error transferring ") + url + QStringLiteral(" - server replied: Forbidden")),
              QStringLiteral("Error transferring http://127.0.0.1:9/corvane-media/a/b.mp3 - server replied: Forbidden"));
    EXPECT_EQ(redactUrlQueries(QStringLiteral("no url here?x=1")), QStringLiteral("no url here?x=1"));
    const HttpTransportError error(QStringLiteral("Connection refused: ") + url, false);
    EXPECT_FALSE(QString::fromUtf8(error.what()).contains(QLatin1String("Signature")));
    EXPECT_FALSE(describeError(std::make_exception_ptr(std::runtime_error(url.toStdString()))).contains('?'));
}

TEST_F(MediaFixture, SingleFileUploadsReachTheStoreAndRespectTheSizeLimit)
{
    const QString file = makeFile(QStringLiteral("t.json"), 300000);
    const QString id = drive(m_api->uploadFile(QStringLiteral("json"), file, QStringLiteral("file-1"), std::nullopt,
                                               PresignType::transcript));
    EXPECT_EQ(id, "file-1");
    EXPECT_EQ(sha256(objectPath(QStringLiteral("transcript"), id, QStringLiteral("json"))), sha256(file));

    // Avatars are limited to 5 MiB by the service: one byte over is refused
    // before anything is posted; the form's own limit answers EntityTooLarge.
    const QString big = makeFile(QStringLiteral("a.jpg"), 5 * 1024 * 1024 + 1);
    std::exception_ptr error;
    // The error is kept in a pointer so that it can be both classified and rethrown for the type
    // check.
    try {
        drive(m_api->uploadFile(QStringLiteral("jpg"), big, QStringLiteral("av1"), std::nullopt, PresignType::assets));
    } catch (...) {
        error = std::current_exception();
    }
    EXPECT_TRUE(isTerminalUploadError(error));
    EXPECT_THROW(std::rethrow_exception(error), FileTooLargeException);
    EXPECT_FALSE(QFile::exists(objectPath(QStringLiteral("assets"), QStringLiteral("av1"), QStringLiteral("jpg"))));

    // Cleared so that the first refusal cannot pass for the second if uploadAsset returns
    // normally.
    error = nullptr;
    try {
        drive(m_api->uploadAsset(QStringLiteral("jpg"), big, QStringLiteral("av2")));
    } catch (...) {
        error = std::current_exception();
    }
    EXPECT_TRUE(isTerminalUploadError(error)) << describeError(error).toStdString();

    const QString small = makeFile(QStringLiteral("b.jpg"), 4096);
    EXPECT_EQ(drive(m_api->uploadAsset(QStringLiteral("jpg"), small, QStringLiteral("av3"))), "av3");
    EXPECT_EQ(sha256(objectPath(QStringLiteral("assets"), QStringLiteral("av3"), QStringLiteral("jpg"))), sha256(small));
}

TEST_F(MediaFixture, PresignRefusalsAndJobAnswers)
{
    // A download of a recording is refused without a request.
    EXPECT_THROW(drive(m_api->getPresignDownload(QStringLiteral("mp3"), QStringLiteral("r"), std::nullopt,
                                                 PresignType::recording)),
                 InvalidArgumentError);

    faults().presign[QStringLiteral("upload")] = {500, 1};
    try {
        drive(m_api->getPresignUpload(QStringLiteral("audio/mpeg"), QStringLiteral("mp3"), PresignType::vesk_audio,
                                      QStringLiteral("f1")));
        ADD_FAILURE() << "no error";
    } catch (const HttpResponseError &e) {
        EXPECT_EQ(e.status(), 500);
    }

    EXPECT_THROW(drive(m_api->getJobStatus(QStringLiteral("no-such-job"))), JobNotFoundException);

    // From here TokenAuth throws on credentials(), so requests that need a token must come before
    // this line. The client turns that error into a runtime_error with a fixed text and logs it
    // once.
    m_auth->signedOut = true;
    EXPECT_EQ(throwsText<std::runtime_error>([&] { drive(m_api->getJobStatus(QStringLiteral("j"))); }),
              QStringLiteral("Authentication failed: Unable to get access token"));
    EXPECT_EQ(logCount(QStringLiteral("Error getting Auth0 credentials")), 1);
}
