// kit_gallery <output-folder>: writes the kit gallery in both brightnesses.
#include "controls_gallery.h"
#include "kit_gallery.h"
#include "overlays_gallery.h"

#include <QApplication>
#include <QTextStream>

int main(int argc, char **argv)
{
    // Qt picks its platform plugin while QApplication is constructed, so the variable has to be
    // set first. A value already in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTextStream err(stderr), out(stdout);
    if (argc < 2) {
        err << "usage: kit_gallery <output-folder>\n";
        return 2;
    }
    // Comes before the pages are built, because buildOverlaysGallery hands the active palette to
    // its theme manager.
    corvane::ui::BrandThemePalette::activate(corvane::ui::BrandThemePalette::blue());
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QStringList written = corvane::ui::gallery::writeKitGallery(folder);
    bool failed = written.isEmpty();
    for (const auto &write : {corvane::ui::gallery::writeControlsGallery, corvane::ui::gallery::writeOverlaysGallery}) {
        const QStringList page = write(folder);
        // One empty result fails the run, yet the later pages are still attempted; the paths are
        // then not printed.
        failed = failed || page.isEmpty();
        written += page;
    }
    if (failed) {
        err << "kit_gallery: could not write to " << argv[1] << "\n";
        return 1;
    }
    for (const QString &path : written)
        out << path << "\n";
    return 0;
}
