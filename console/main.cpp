// The operator console. `kestrova --start` finds the devices as soon as the
// window is up, `kestrova --run` also runs them: for unattended rigs.
// `kestrova --check-resources` prints where the read-only files were found
// and ends, for checking an installation.
#include "console/login_window.h"
#include "console/main_window.h"
#include "console/resource_report.h"
#include "platform/folders.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QTimer>

#include <iostream>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName("Kestrova");
    QApplication::setApplicationVersion(QStringLiteral("%1.%2.%3")
                                            .arg(KESTROVA_VERSION_MAJOR)
                                            .arg(KESTROVA_VERSION_MINOR)
                                            .arg(KESTROVA_VERSION_PATCH));
    QGuiApplication::setDesktopFileName("kestrova");

    QCommandLineParser parser;
    parser.setApplicationDescription("Operator and service console for VXP payout devices.");
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption start("start", "Start the system (find the devices) at once.");
    const QCommandLineOption run("run", "Start the system and run it at once.");
    const QCommandLineOption checkResources(
        "check-resources",
        "Print where the resources, the manual and the icons are found, and exit; "
        "the exit status is 1 when the definition file is missing or an icon does not draw.");
    parser.addOption(start);
    parser.addOption(run);
    parser.addOption(checkResources);
    parser.process(app);

    if (parser.isSet(checkResources)) {
        const auto report = kestrova::console::CheckResources(kestrova::resourceFolder());
        kestrova::console::PrintResourceReport(report, std::cout);
        return report.complete() ? 0 : 1;
    }

    // The start-up password, when one is set, before the window shows;
    // Cancel ends the program.
    {
        kestrova::SettingsStore settings;
        if (!kestrova::console::RunStartupLogin(settings, nullptr)) return 0;
    }
    kestrova::console::MainWindow window;
    window.show();

    const bool runAtOnce = parser.isSet(run);
    if (runAtOnce || parser.isSet(start)) {
        QTimer::singleShot(0, &window, [&window, runAtOnce] {
            window.startSystem();
            if (!runAtOnce) return;
            // Run once the devices are found.
            auto* connection = new QMetaObject::Connection;
            *connection = QObject::connect(&window.system(), &kestrova::SystemThread::runStateChanged,
                                           &window, [&window, connection](kestrova::RunState state) {
                                               if (state != kestrova::RunState::Found) return;
                                               QObject::disconnect(*connection);
                                               delete connection;
                                               window.runSystem();
                                           });
        });
    }
    return app.exec();
}
