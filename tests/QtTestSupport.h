#pragma once

#include <QApplication>
#include <gtest/gtest.h>

#include "FakePlatform.h"
#include "app/Entry.h"

// Ends the event loop as the real terminate request does.
class QuittingPlatform : public FakePlatform {
public:
    void Terminate() override {
        FakePlatform::Terminate();
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    }
};

// The desktop that the test application reports escaped errors to.
inline FakePlatform& ApplicationPlatform() {
    static FakePlatform platform;
    return platform;
}

// The window tests run in-process without a screen, under the program's own
// application object, on one virtual 1920 x 1080 screen.
inline int RunOffscreenTests(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" ROUSEFLEET_TEST_SCREEN);
    TApplication app(argc, argv, ApplicationPlatform());
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
