#pragma once

#include <QApplication>
#include <gtest/gtest.h>

#include "FakePlatform.h"

// Ends the event loop as the real terminate request does.
class QuittingPlatform : public FakePlatform {
public:
    void Terminate() override {
        FakePlatform::Terminate();
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    }
};

// The window tests run in-process without a screen.
inline int RunOffscreenTests(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
