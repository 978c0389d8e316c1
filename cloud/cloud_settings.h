#pragma once

#include "cloud/cloud_ports.h"

#include <QString>
#include <QStringList>

namespace corvane::cloud {

// The user the identity double signs in without asking.
struct CloudUser {
    QString sub;
    QString email;
    QString name;
};

// How the identity double issues an access token for the API (named by the
// request's `resource`, RFC 8707, or `audience`). A token asked for without
// naming the API is always opaque and good for /userinfo only.
enum class AccessTokens {
    // As a provider with resource indicators: a JWT for the API alone, which
    // /userinfo refuses; the ID token carries the profile claims the scope
    // asks for instead.
    ApiBound,
    // An opaque token the API looks up and /userinfo accepts; the profile
    // claims come only from /userinfo.
    Opaque,
};

// Everything corvane-cloud can be told. Sources, later ones winning:
// built-in defaults, a JSON config file (--config FILE or
// CORVANE_CLOUD_CONFIG), environment variables CORVANE_CLOUD_*, then the
// command line.
//
// The token signing key defaults to kDevelopmentSigningKey, a development
// value: these doubles only ever listen on loopback. Set --signing-key,
// CORVANE_CLOUD_SIGNING_KEY or "signingKey" in the config file to use another.
struct CloudSettings {
    static constexpr const char *kDevelopmentSigningKey = "corvane-cloud-local-development-key";

    QString dataDir;          // folder of the SQLite data file; empty: in memory
    CloudPorts ports;         // 0 for a port: any free port
    QString signingKey = QString::fromLatin1(kDevelopmentSigningKey);
    QString issuer;           // empty: the identity service's own URL ("http://127.0.0.1:<port>/")
    QString audience = QStringLiteral("https://api.corvane.example"); // the API audience of the local environment
    QString clientId;         // empty: any client id is accepted
    CloudUser user{QStringLiteral("demo-user"), QStringLiteral("demo@corvane.local"),
                   QStringLiteral("Demo User")};
    int accessTokenLifetimeSec = 3600;
    // The application always names the API, so its tokens are bound to it.
    AccessTokens accessTokens = AccessTokens::ApiBound;
    QString latestAppVersion = QStringLiteral("1.0.0");
    double apiVersion = 1;
    QString minAppVersion;    // empty: not sent
    bool enableControl = false; // the test-only control route
    // The demo user gets one recording, spoken by espeak-ng and processed
    // here, at the first start over the data folder (cloud/demo_recording.h).
    bool demoRecording = false;
    // False: account provisioning answers 500 "Template account not configured".
    bool templateAccountConfigured = true;
    bool quiet = false;
    // Object storage. Empty storageUrl: the built-in store on the upload port,
    // objects beside the data file. Otherwise the presign service mints URLs
    // for that S3-compatible endpoint (path style: <storageUrl>/<bucket>/<key>).
    QString storageUrl;
    QString storageBucket = QStringLiteral("corvane-media");
    QString storageRegion = QStringLiteral("us-east-1");
    QString storageAccessKey = QStringLiteral("corvane-local");
    QString storageSecretKey; // empty: the signing key
    int presignExpirySec = 3600;
    qint64 maxUploadBytes = 5LL * 1024 * 1024 * 1024; // largest object (S3's single-object limit)
    qint64 maxAssetBytes = 5 * 1024 * 1024;            // largest contact avatar
    // Test switch read by the processing pipeline: 0 lets processing succeed;
    // a failure status (302, 402 or 900) makes it end there with this message.
    int processingFailureStatus = 0;
    QString processingFailureMessage;

    // How long a write waits for another connection's lock on the data file.
    int storeBusyTimeoutMs = 5000;
    // Bytes of lines a sync stream may have waiting before it is dropped.
    qint64 syncMaxBehindBytes = 16 * 1024 * 1024;
    // A connection on which nothing moves for this long is closed (a stream
    // being answered or an open WebSocket excepted), and so is one whose
    // request head has not arrived whole this long after its first byte.
    // 0 turns either off.
    int idleTimeoutMs = 60000;
    int headerTimeoutMs = 20000;

    // Processing of uploaded recordings: the pause between the steps that a
    // client sees in `recordings.status`, and the acoustic model folder of
    // the recogniser (pocketsphinx-en-us).
    int processingStepMs = 250;
    QString speechModelDir = QStringLiteral("/usr/share/pocketsphinx/model/en-us");
    // Test only: "transcoding", "transcribing" or "packaging" makes
    // processing fail at that step.
    QString processingFailure;
    // Test only: a transcript in the engine's format (docs/engine-files.md)
    // used in place of speech recognition.
    QByteArray fixtureTranscript;
    // A conversation script for the assistant double (docs/assistant-service.md);
    // empty: the rule-based assistant.
    QString assistantScript;

    // Reads the config file, the environment and the arguments (argv[0]
    // excluded). Returns false with `error` set on a bad option.
    bool parse(const QStringList &args, QString *error);
    static QString usage();
};

} // namespace corvane::cloud
