// The waiting box: it turns through its eight frames while the work runs,
// closes when the work ends, also when the work ended before the box
// appeared, and a message the work shows appears on the user-interface
// thread over the wizard while the work waits for the answer.
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QThread>

#include <atomic>

#include "GUI2/g_res.h"
#include "GUI2/g_wait.h"
#include "gui_env.h"

using namespace gui_test;

namespace {
// Work that runs until the test releases it, noting the thread it ran on.
class held_box : public animation {
public:
    using animation::animation;
    std::atomic<bool> release{false};
    std::atomic<bool> started{false};
    QThread* thread = nullptr;

protected:
    void work() override
    {
        thread = QThread::currentThread();
        started.store(true);
        while (!release.load()) QThread::usleep(500);
        set_success(true);
    }
};

// Work that shows a question and keeps the answer.
class asking_box : public animation {
public:
    using animation::animation;
    std::atomic<int> answer{-1};

protected:
    void work() override
    {
        answer.store(wizard_shell::question("Go on?") ? 1 : 0);
        set_success(answer.load() == 1);
    }
};

// Work that ends at once.
class quick_box : public animation {
public:
    using animation::animation;

protected:
    void work() override { set_success(true); }
};
}  // namespace

TEST_F(WizardTest, WaitingBoxTurnsItsFramesUntilTheWorkEnds)
{
    open();
    held_box box(&current());
    EXPECT_EQ(box.frame_period(), 500);
    box.set_frame_period(25);
    animation_thread thread(box);
    std::vector<int> frames;
    bool pictures_match = true;
    QTimer watch;
    QElapsedTimer since;
    since.start();
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (since.elapsed() > 5000) box.release.store(true);  // a stuck box fails below
        if (!box.isVisible()) return;
        if (frames.empty() || frames.back() != box.frame()) {
            frames.push_back(box.frame());
            const QImage shown = box.icon_control()->pixmap().toImage();
            pictures_match = pictures_match &&
                             shown == res_pixmap(res_icon_wait_first + box.frame()).toImage();
        }
        if (frames.size() >= 10) box.release.store(true);
    });
    watch.start(1);
    EXPECT_TRUE(run_waiting_box(box, thread));
    watch.stop();
    EXPECT_FALSE(box.isVisible());
    EXPECT_NE(box.thread, QThread::currentThread());
    ASSERT_GE(frames.size(), 10u);
    for (std::size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i], static_cast<int>(i % 8)) << i;
    EXPECT_TRUE(pictures_match);
}

TEST_F(WizardTest, WaitingBoxClosesWhenTheWorkEndedBeforeItAppeared)
{
    open();
    quick_box box(&current());
    animation_thread thread(box);
    // The work has ended before the box is shown.
    box.reset_for_run();
    thread.start();
    ASSERT_TRUE(wait_until([&] { return !thread.is_running(); }));
    bool timed_out = false;
    QTimer::singleShot(5000, &box, [&] {
        timed_out = true;
        box.hide();
    });
    box.exec_until_done();
    EXPECT_FALSE(timed_out) << "the box stayed open after its work had ended";
    EXPECT_FALSE(box.isVisible());
    EXPECT_TRUE(box.success());

    // And through the page's way of running it, over and over.
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(run_waiting_box(box, thread));
}

TEST_F(WizardTest, AQuestionOfTheWorkIsAnsweredOverTheWizardWhileTheBoxWaits)
{
    open();
    asking_box box(&current());
    animation_thread thread(box);
    bool box_was_up = false;
    box_seen seen;
    dialogs->expect<QMessageBox>([&](QMessageBox& question) {
        box_was_up = box.isVisible();
        seen.caption = question.windowTitle().toStdString();
        seen.parent = question.parentWidget();
        EXPECT_EQ(question.thread(), QThread::currentThread());
        QTest::mouseClick(question.button(QMessageBox::Yes), Qt::LeftButton);
    });
    EXPECT_TRUE(run_waiting_box(box, thread));
    EXPECT_EQ(box.answer.load(), 1);
    EXPECT_TRUE(box_was_up);
    EXPECT_EQ(seen.caption, "Tabulon 3.3 Question");
    EXPECT_EQ(seen.parent, &shell());
}

TEST_F(WizardTest, CancelAbandonsTheWorkAtOnceAndTheNextRunWaitsForItBehindTheBox)
{
    open();
    held_box box(&current());
    animation_thread thread(box);
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (box.isVisible() && box.started.load())
            QTest::mouseClick(box.findChild<QPushButton*>("waiting_cancel"), Qt::LeftButton);
    });
    watch.start(5);
    EXPECT_FALSE(run_waiting_box(box, thread));
    watch.stop();
    EXPECT_TRUE(box.cancelled());
    EXPECT_TRUE(box.abandoned());
    EXPECT_FALSE(box.isVisible());
    EXPECT_TRUE(thread.is_running()) << "Cancel waited for the work";

    // Next time the box shows while the abandoned work still runs; once it
    // ends, the new attempt runs and succeeds.
    bool shown_while_held = false;
    QTimer second;
    QObject::connect(&second, &QTimer::timeout, [&] {
        if (!box.isVisible() || box.release.load()) return;
        shown_while_held = true;
        box.release.store(true);
    });
    second.start(5);
    EXPECT_TRUE(run_waiting_box(box, thread));
    second.stop();
    EXPECT_TRUE(shown_while_held);
    EXPECT_FALSE(box.abandoned());
    EXPECT_FALSE(box.cancelled());
}
