#pragma once
// The Qt application of the ui tests (one per process, made before the first test unless another
// test file made one), and a way to run the Qt thread's events until something holds.

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>

#include <functional>
#include <memory>
#include <stdexcept>

#include <gtest/gtest.h>

namespace twn::test {

class QtTestApplication final : public ::testing::Environment {
public:
    void SetUp() override {
        if (QCoreApplication::instance() == nullptr) application_ = std::make_unique<QApplication>(argc_, argv_);
    }
    void TearDown() override { application_.reset(); }

    /// Registers the environment once per process, whichever test file asks first.
    static void ensure() {
        static const auto* const registered = ::testing::AddGlobalTestEnvironment(new QtTestApplication);
        (void)registered;
    }

private:
    int argc_ = 1;
    char name_[8] = "test_ui";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> application_;
};

/// Runs the Qt thread's events until `done` holds; throws after a guard against a hang.
inline void runQtUntil(const std::function<bool()>& done, int guardMillis = 30'000) {
    QDeadlineTimer guard(guardMillis);
    while (!done()) {
        if (guard.hasExpired()) throw std::runtime_error("the Qt thread did not get there in time");
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}

/// Whether the Qt thread's loop kept turning while something slow was awaited: a 10 ms timer made at
/// the start must have fired a few times by the check. A loop held in a blocking call of a second
/// fires it once at most, when the call returns.
class QtLoopTurns {
public:
    QtLoopTurns() {
        QObject::connect(&timer_, &QTimer::timeout, [this] { ++turns_; });
        timer_.start(10);
    }
    [[nodiscard]] bool keptTurning() const { return turns_ >= 5; }

private:
    QTimer timer_;
    int turns_ = 0;
};

/// Runs the Qt thread's events for `millis` of real time, for what must not happen.
inline void runQtFor(int millis) {
    QDeadlineTimer settle(millis);
    while (!settle.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

}  // namespace twn::test
