#include "worker/decryptthread.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QPointer>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <memory>
#include <regex>
#include <thread>
#include <vector>

#include "package/decryptjob.h"
#include "platform/filefaults.h"
#include "tests/support/logcapture.h"
#include "tests/support/outcomes.h"
#include "tests/support/packagemaker.h"
#include "tests/support/tempdir.h"

using namespace quarn::testsupport;
using namespace std::chrono_literals;

namespace {

constexpr char kPassword[] = "pw";

struct Answer {
    const DecryptRequest* request;
    Outcome result;
    Qt::HANDLE thread;
};

// Plays the dialog: receives the finished requests and keeps what came back.
class Window : public QObject {
public:
    std::vector<Answer> answers;
    NotifyRegistration registration{this};

    bool event(QEvent* event) override {
        DecryptRequestEvent* answer = DecryptRequestEvent::Received(event);
        if (answer == nullptr) return QObject::event(event);
        EXPECT_EQ(answer->type(), DecryptRequestEvent::Done());
        std::unique_ptr<DecryptRequest> request = answer->TakeRequest();
        answers.push_back({request.get(), request->nResult, QThread::currentThreadId()});
        return true;
    }

    // Handles queued events until n answers came (or a generous limit passed).
    bool WaitForAnswers(std::size_t n) {
        QDeadlineTimer limit(60s);
        while (answers.size() < n && !limit.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        return answers.size() == n;
    }
};

class WorkerTest : public ::testing::Test {
protected:
    TempDir dir_;
    Window window_;
    std::unique_ptr<CDecryptThread> m_pDecryptThread;

    void TearDown() override {
        StopDecryptThread(m_pDecryptThread);
        EXPECT_TRUE(ReapAbandonedDecryptThreads(60s));
        quarn::platform::faults::ClearFileFaults();
    }

    std::unique_ptr<DecryptRequest> Request(const std::string& package) {
        auto request = std::make_unique<DecryptRequest>();
        request->hWndNotify = window_.registration.handle();
        request->strPackagePath = package;
        request->strOutputPath = dir_ / "out.zip";
        request->strPassword.assign(kPassword);
        return request;
    }

    std::string GoodPackage(std::size_t archiveSize = 5000) {
        std::string path = dir_ / "good.qn";
        WriteFile(path, MakePackage(kPassword, FakeArchive(archiveSize)));
        return path;
    }
};

TEST_F(WorkerTest, RequestPostedRightAfterTheStartComesBackOnceWithItsCode) {
    struct Case {
        std::string package;
        Outcome result;
    };
    const Case cases[] = {{GoodPackage(), Outcome::Ok}, {dir_ / "missing.qn", Outcome::OpenFailed}};
    for (const Case& c : cases) {
        window_.answers.clear();
        ASSERT_TRUE(CreateDecryptThread(m_pDecryptThread));
        auto request = Request(c.package);
        const DecryptRequest* posted = request.get();
        PostDecryptRequest(m_pDecryptThread.get(), std::move(request));

        ASSERT_TRUE(window_.WaitForAnswers(1));
        // Nothing else may arrive later.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        ASSERT_EQ(window_.answers.size(), 1u);
        EXPECT_EQ(window_.answers[0].request, posted);
        EXPECT_EQ(window_.answers[0].result, c.result);
        EXPECT_EQ(window_.answers[0].thread, QThread::currentThreadId());
        StopDecryptThread(m_pDecryptThread);
        EXPECT_EQ(m_pDecryptThread, nullptr);
    }
}

// Whatever file step fails, the request comes back with the failure's code.
TEST_F(WorkerTest, FailedFileStepStillPostsTheRequestBack) {
    const quarn::platform::faults::FileStep steps[] = {
        quarn::platform::faults::FileStep::kRead, quarn::platform::faults::FileStep::kWrite,
        quarn::platform::faults::FileStep::kClose, quarn::platform::faults::FileStep::kRename};
    std::string package = GoodPackage();
    for (auto step : steps) {
        window_.answers.clear();
        quarn::platform::faults::FailFileStep(step, EIO);
        ASSERT_TRUE(CreateDecryptThread(m_pDecryptThread));
        PostDecryptRequest(m_pDecryptThread.get(), Request(package));
        ASSERT_TRUE(window_.WaitForAnswers(1));
        quarn::platform::faults::ClearFileFaults();
        EXPECT_EQ(window_.answers[0].result, Outcome::OpenFailed);
        EXPECT_FALSE(FileExists(dir_ / "out.zip"));
        StopDecryptThread(m_pDecryptThread);
    }
}

TEST_F(WorkerTest, LogsTheWorkersOwnThreadIdInLowerCaseHex) {
    LogCapture capture;
    std::atomic<pid_t> jobThread{0};
    quarn::platform::faults::OnFileStep([&jobThread](quarn::platform::faults::FileStep step) {
        if (step == quarn::platform::faults::FileStep::kOpenInput) jobThread = ::gettid();
    });
    ASSERT_TRUE(CreateDecryptThread(m_pDecryptThread));
    PostDecryptRequest(m_pDecryptThread.get(), Request(GoodPackage()));
    ASSERT_TRUE(window_.WaitForAnswers(1));

    auto lines = capture.Lines();
    ASSERT_FALSE(lines.empty());
    std::smatch match;
    std::regex threadLine(R"(decryptthread\.cpp:\d+:CDecryptThread::OnThreadMsg\(\):INFO:)"
                          R"(ThreadId = 0x([1-9a-f][0-9a-f]*)\n$)");
    ASSERT_TRUE(std::regex_search(lines[0], match, threadLine)) << lines[0];
    pid_t logged = static_cast<pid_t>(std::stoul(match[1].str(), nullptr, 16));
    EXPECT_EQ(logged, jobThread.load());
    EXPECT_NE(logged, ::gettid());
}

TEST_F(WorkerTest, StopWithoutAWorkerDoesNothingAndAnIdleWorkerEndsPromptly) {
    StopDecryptThread(m_pDecryptThread);
    EXPECT_EQ(m_pDecryptThread, nullptr);

    ASSERT_TRUE(CreateDecryptThread(m_pDecryptThread));
    auto started = std::chrono::steady_clock::now();
    StopDecryptThread(m_pDecryptThread);
    // Far below the bound: an idle worker takes its queued quit at once.
    EXPECT_LT(std::chrono::steady_clock::now() - started, kStopDecryptThreadTimeout / 2);
    EXPECT_EQ(m_pDecryptThread, nullptr);
}

TEST_F(WorkerTest, EachJobGetsItsOwnWorkerAndThePreviousOneIsGoneFirst) {
    std::vector<std::string> events;
    std::string package = GoodPackage();
    for (int job = 0; job < 2; ++job) {
        StopDecryptThread(m_pDecryptThread);
        ASSERT_TRUE(CreateDecryptThread(m_pDecryptThread));
        events.push_back("created " + std::to_string(job));
        QObject::connect(m_pDecryptThread.get(), &QObject::destroyed,
                         [&events, job] { events.push_back("destroyed " + std::to_string(job)); });
        auto request = Request(package);
        request->bAllowReplace = true;  // the second job replaces the first one's archive
        PostDecryptRequest(m_pDecryptThread.get(), std::move(request));
        ASSERT_TRUE(window_.WaitForAnswers(job + 1));
    }
    StopDecryptThread(m_pDecryptThread);
    EXPECT_EQ(events,
              (std::vector<std::string>{"created 0", "destroyed 0", "created 1", "destroyed 1"}));
    EXPECT_EQ(window_.answers[0].result, Outcome::Ok);
    EXPECT_EQ(window_.answers[1].result, Outcome::Ok);
}

// The wait runs out while the job is stuck (here in a read of the package, as on a stalled
// mount): the caller gets control back although the job is still stuck, the job is
// told to stop, commits nothing and still answers once, and its worker is destroyed only after
// its thread ended.
TEST_F(WorkerTest, JobStuckPastTheBoundIsLeftToEndOnItsOwnAndCommitsNothing) {
    std::string package = GoodPackage(8 * quarn::package::kStreamBufferSize);  // several buffers
    WriteFile(dir_ / "out.zip", "yesterday's archive");
    std::atomic<bool> streaming{false};
    std::atomic<bool> unstuck{false};
    auto request = Request(package);
    request->bAllowReplace = true;
    quarn::platform::faults::OnFileStep(
        [&streaming, &unstuck](quarn::platform::faults::FileStep step) {
            if (step != quarn::platform::faults::FileStep::kRead) return;
            streaming = true;
            while (!unstuck)
                std::this_thread::sleep_for(1ms);
        });
    ASSERT_TRUE(CreateDecryptThread(m_pDecryptThread));
    PostDecryptRequest(m_pDecryptThread.get(), std::move(request));
    while (!streaming)
        std::this_thread::yield();

    QPointer<QThread> worker = m_pDecryptThread.get();
    StopDecryptThread(m_pDecryptThread, 20ms);
    EXPECT_EQ(m_pDecryptThread, nullptr);
    EXPECT_FALSE(worker.isNull()) << "destroyed while its thread still runs";
    EXPECT_FALSE(ReapAbandonedDecryptThreads(0ms));

    unstuck = true;
    ASSERT_TRUE(window_.WaitForAnswers(1));
    EXPECT_EQ(window_.answers[0].result, Outcome::Cancelled);
    EXPECT_TRUE(ReapAbandonedDecryptThreads(60s));
    EXPECT_TRUE(worker.isNull());
    EXPECT_EQ(ReadFile(dir_ / "out.zip"), "yesterday's archive");
    EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"good.qn", "out.zip"}));
}

// A worker whose thread cannot start answers at once with "out of memory" instead of never.
TEST_F(WorkerTest, ThreadThatCannotStartAnswersWithOutOfMemory) {
    EXPECT_FALSE(CreateDecryptThread(m_pDecryptThread, 1));  // no system takes a 1-byte stack
    auto request = Request(GoodPackage());
    const DecryptRequest* posted = request.get();
    PostDecryptRequest(m_pDecryptThread.get(), std::move(request));
    ASSERT_TRUE(window_.WaitForAnswers(1));
    EXPECT_EQ(window_.answers[0].request, posted);
    EXPECT_EQ(window_.answers[0].result, Outcome::OutOfMemory);
    StopDecryptThread(m_pDecryptThread);
    EXPECT_EQ(m_pDecryptThread, nullptr);
}

// Counts the blocks it gives out that have not come back.
template <class T>
struct CountingAllocator {
    using value_type = T;
    int* live;

    explicit CountingAllocator(int* counter) : live(counter) {}
    template <class U>
    CountingAllocator(const CountingAllocator<U>& other) : live(other.live) {}

    T* allocate(std::size_t n) {
        ++*live;
        return std::allocator<T>().allocate(n);
    }
    void deallocate(T* block, std::size_t n) {
        --*live;
        std::allocator<T>().deallocate(block, n);
    }
    template <class U>
    bool operator==(const CountingAllocator<U>& other) const {
        return live == other.live;
    }
};

// Answers that cannot be delivered free their request: the window went before the job ended,
// or before its answer was handled.
TEST_F(WorkerTest, AnswerForAWindowThatIsGoneFreesItsRequest) {
    std::string package = GoodPackage();
    for (bool goneBeforePost : {true, false}) {
        // The request's handle to its window keeps the handle's block until the request is
        // freed: once the window is gone, a block still there is a request leaked.
        int blocks = 0;
        {
            auto window = std::make_unique<Window>();
            auto target = std::allocate_shared<NotifyTarget>(
                CountingAllocator<NotifyTarget>(&blocks), window.get());
            auto request = Request(package);
            request->hWndNotify = target;
            auto windowGoes = [&] {
                if (target) target->Detach();
                target.reset();
                window.reset();
            };
            ASSERT_TRUE(CreateDecryptThread(m_pDecryptThread));
            if (goneBeforePost) windowGoes();
            PostDecryptRequest(m_pDecryptThread.get(), std::move(request));
            StopDecryptThread(m_pDecryptThread);  // the answer, if any, is queued now
            windowGoes();
        }
        QCoreApplication::processEvents();
        EXPECT_EQ(blocks, 0) << "request leaked, goneBeforePost=" << goneBeforePost;
    }
}

}  // namespace
