// corvane-cloud: local doubles of the cloud services on loopback.
#include <QCoreApplication>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("corvane-cloud"));
    return 0;
}
