// The desktop tests need a real X screen, and one of their own: elsewhere they are skipped (77), never
// passed unseen, and never run on the user's own screen.
#include "ChosenPalette.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <cstdio>

namespace {

constexpr int kSkipped = 77;

bool onThePrivateDesktop() {
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    return qgetenv("TWN_TEST_DESKTOP") == "1" && !qEnvironmentVariableIsEmpty("DISPLAY") &&
           (platform.isEmpty() || platform == "xcb");
}

}  // namespace

int main(int argc, char** argv) {
    if (!onThePrivateDesktop()) {
        std::fprintf(stderr,
                     "these tests look at an X screen of their own: run them through tools/with-desktop.sh; skipped\n");
        return kSkipped;
    }
    QApplication application(argc, argv);
    twn::test::useChosenPalette();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
