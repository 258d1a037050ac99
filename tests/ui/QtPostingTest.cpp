// Also the proof that the entry object's headers compile in a Qt target with signals and slots.
#include "ui/model/QtPosting.hpp"

#include "core/async/Observable.hpp"
#include "shared/desktop/DesktopCore.hpp"
#include "shared/desktop/Engine.hpp"

#include "ui/QtTestApplication.hpp"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QObject>
#include <QThread>

#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace twn::ui {

/// Stands for the app model: a QObject on the Qt thread that takes values and announces them.
class PostedValues : public QObject {
    Q_OBJECT
public:
    std::vector<int> values;
    std::vector<QThread*> threads;

public Q_SLOTS:
    void take(int value) {
        values.push_back(value);
        threads.push_back(QThread::currentThread());
        Q_EMIT taken(value);
    }

Q_SIGNALS:
    void taken(int value);
};

namespace {

using shared::desktop::Completion;
using shared::desktop::Outcome;

[[maybe_unused]] const bool postingTestApplication = (test::QtTestApplication::ensure(), true);

using test::runQtUntil;

TEST(QtPostingTest, ValuesPostedFromAnotherThreadRunOnTheQtThreadInOrder) {
    PostedValues model;
    int announced = 0;
    QObject::connect(&model, &PostedValues::taken, [&announced](int) { ++announced; });
    const shared::desktop::Post post = postToQt();
    std::thread core([&post, taking = whileAlive(&model, [](PostedValues& m, int v) { m.take(v); })] {
        for (int i = 0; i < 100; ++i) post([taking, i] { taking(i); });
    });
    core.join();
    runQtUntil([&] { return model.values.size() == 100; });

    std::vector<int> expected(100);
    for (int i = 0; i < 100; ++i) expected[i] = i;
    EXPECT_EQ(model.values, expected);
    for (QThread* thread : model.threads) EXPECT_EQ(thread, QCoreApplication::instance()->thread());
    EXPECT_EQ(announced, 100);
}

TEST(QtPostingTest, WorkRunOffTheQtThreadAnswersOnItOnlyWhileItsOwnerLives) {
    struct Case {
        const char* name;
        bool ownerStays;
    };
    const Case cases[] = {{"owner stays", true}, {"owner gone before the answer", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto owner = std::make_unique<PostedValues>();
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        auto workThread = std::make_shared<std::atomic<QThread*>>(nullptr);
        auto finished = std::make_shared<std::atomic<bool>>(false);
        // Kept outside the owner, so an answer that reached a gone owner would be counted here.
        auto answers = std::make_shared<std::vector<std::pair<int, QThread*>>>();
        runOffQt(
            owner.get(),
            [released, workThread, finished] {
                workThread->store(QThread::currentThread());
                released.wait();
                finished->store(true);
                return 7;
            },
            [answers](PostedValues&, int value) { answers->emplace_back(value, QThread::currentThread()); });

        // The Qt thread turns while the work is held.
        const test::QtLoopTurns turns;
        runQtUntil([&] { return turns.keptTurning() && workThread->load() != nullptr; });
        EXPECT_NE(workThread->load(), QCoreApplication::instance()->thread());

        if (!c.ownerStays) owner.reset();
        release.set_value();
        runQtUntil([&] { return finished->load(); });
        if (c.ownerStays) {
            runQtUntil([&] { return !answers->empty(); });
            const std::vector<std::pair<int, QThread*>> expected{{7, QCoreApplication::instance()->thread()}};
            EXPECT_EQ(*answers, expected);
        } else {
            // The answer arrives, finds no owner and is dropped.
            test::runQtFor(100);
            EXPECT_TRUE(answers->empty());
        }
    }
}

TEST(QtPostingTest, AWatchedValueThatArrivesAfterTheModelIsGoneIsDropped) {
    core::async::Observable<int> state{1};
    shared::desktop::DesktopCore core(
        postToQt(), [](const shared::desktop::DesktopCore::PlatformRequest&) -> shared::app::PlatformServices {
            throw std::logic_error("no start in this test");
        });
    auto model = std::make_unique<PostedValues>();
    // What reached the model, and what the core posted whether or not a model took it; both kept
    // outside the model, so a value that reached a gone model would be counted here.
    auto delivered = std::make_shared<std::vector<int>>();
    auto posted = std::make_shared<std::vector<int>>();
    shared::desktop::Watching watching = core.watch<int>(
        [&state] { return state.stream(); },
        [posted,
         delivering = whileAlive(model.get(), [delivered](PostedValues&, int v) { delivered->push_back(v); })](int v) {
            posted->push_back(v);
            delivering(v);
        });
    runQtUntil([&] { return delivered->size() == 1; });
    state.set(2);
    runQtUntil([&] { return delivered->size() == 2; });

    model.reset();
    state.set(3);
    state.set(4);
    // Whatever was posted meanwhile runs now and finds no model.
    runQtUntil([&] { return posted->back() == 4; });
    bool ended = false;
    core.close([&ended](Outcome<void>) { ended = true; });
    runQtUntil([&] { return ended; });
    EXPECT_EQ(*delivered, (std::vector<int>{1, 2}));
    EXPECT_TRUE(watching.ended());
}

}  // namespace
}  // namespace twn::ui

#include "QtPostingTest.moc"
