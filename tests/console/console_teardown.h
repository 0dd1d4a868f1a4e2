// The end of a test that drove the console: the window closed as the
// operator closes it (waiting for its shut-down), and every message box it
// showed that the test did not take reported as a failure.
#pragma once

#include "console/main_window.h"
#include "console/message_box.h"
#include "tools/window_support.h"

#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace kestrova::console {

inline void CloseConsoleChecked(std::unique_ptr<MainWindow>& window, int waitMs)
{
    tools::setOpenFileChooser({});
    if (window) {
        window->close();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, waitMs));
        window.reset();
    }
    for (const auto& m : MessageBox::takeShown()) ADD_FAILURE() << "message box: " << m.text.toStdString();
}

}  // namespace kestrova::console
