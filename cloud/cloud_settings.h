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
    QString latestAppVersion = QStringLiteral("1.0.0");
    double apiVersion = 1;
    QString minAppVersion;    // empty: not sent
    bool enableControl = false; // the test-only control route
    // False: account provisioning answers 500 "Template account not configured".
    bool templateAccountConfigured = true;
    bool quiet = false;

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

    // Reads the config file, the environment and the arguments (argv[0]
    // excluded). Returns false with `error` set on a bad option.
    bool parse(const QStringList &args, QString *error);
    static QString usage();
};

} // namespace corvane::cloud
