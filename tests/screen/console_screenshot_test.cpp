// The console as an operator sees it: started with --run against the demo
// system on a virtual X screen, the whole screen is saved as a PNG and
// checked for its size and for real content.
#include "platform/settings.h"
#include "platform/settings_keys.h"
#include "tests/support/demo_settings.h"
#include "tests/support/sim_process.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QSet>
#include <QThread>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

constexpr uint8_t kPollCode = 0x07;

TEST(ConsoleScreenshot, RunningDemoSystemFillsTheScreen)
{
    test::SimProcess sim;
    SettingsStore settings;
    test::SeedDemoSettings(settings);

    QProcess console;
    console.setProcessChannelMode(QProcess::ForwardedChannels);
    console.start(KESTROVA_CONSOLE_PATH, {"--run"});
    ASSERT_TRUE(console.waitForStarted(10000));

    // Running: the devices are polled again and again.
    QElapsedTimer clock;
    clock.start();
    uint64_t polls = 0;
    while (clock.elapsed() < 30000 && (polls = sim.executions(30, 0, kPollCode)) < 10)
        QThread::msleep(200);
    EXPECT_GE(polls, 10u) << "the console never ran the demo system";
    // Long enough for every device window to show the live values.
    QThread::msleep(2000);
    QCoreApplication::processEvents();

    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QImage shot = screen->grabWindow(0).toImage();
    console.terminate();
    console.waitForFinished(5000);

    ASSERT_EQ(shot.size(), screen->size() * screen->devicePixelRatio());
    QSet<QRgb> colours;
    for (int y = 0; y < shot.height(); y += 3)
        for (int x = 0; x < shot.width(); x += 3) colours.insert(shot.pixel(x, y));
    // A blank or single-coloured screen has a handful; windows with text,
    // icons and lists have hundreds.
    EXPECT_GT(colours.size(), 100);
    const QString file = QDir::current().absoluteFilePath("console-screenshot.png");
    EXPECT_TRUE(shot.save(file));
    std::printf("screenshot: %s\n", qPrintable(file));
}

}  // namespace
}  // namespace kestrova
