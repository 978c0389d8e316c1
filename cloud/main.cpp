// corvane-cloud: local doubles of the cloud services on loopback.
#include "cloud/cloud_server.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("corvane-cloud"));

    QStringList args = QCoreApplication::arguments().mid(1);
    QTextStream err(stderr);
    if (args.contains(QStringLiteral("--help")) || args.contains(QStringLiteral("-h"))) {
        QTextStream(stdout) << corvane::cloud::CloudSettings::usage();
        return 0;
    }
    corvane::cloud::CloudSettings settings;
    QString error;
    if (!settings.parse(args, &error)) {
        err << "corvane-cloud: " << error << "\n" << corvane::cloud::CloudSettings::usage();
        return 2;
    }
    corvane::cloud::CloudServer server(settings);
    if (!server.start(&error)) {
        err << "corvane-cloud: " << error << "\n";
        return 1;
    }
    if (!settings.quiet) {
        // The readiness line: every port, also those given as 0, so that the
        // run command and other tools learn where this double listens.
        const auto &p = server.boundPorts();
        err << "corvane-cloud listening on 127.0.0.1: identity " << p.identity << ", api " << p.api << ", sync "
            << p.sync << ", upload " << p.upload << ", assistant " << p.assistant << ", crash " << p.crash
            << ", speech " << p.api << " (on the api port)" << (settings.enableControl ? " (control route on)" : "")
            << "\n";
        if (settings.signingKey == QLatin1String(corvane::cloud::CloudSettings::kDevelopmentSigningKey))
            err << "corvane-cloud: using the development signing key\n";
        err.flush();
    }
    return app.exec();
}
