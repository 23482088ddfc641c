/*
 * Checks the text of log lines from the formatter down to standard error. Most tests place a
 * LogCapture, log through WriteLog or the QUARN_LOG macro, then compare the captured line, whose
 * closing line feed is part of it. CWidget supplies call sites whose location the macro must work
 * out itself, while direct WriteLog calls pass file, line and function by hand. The last test
 * bypasses the capture: it points the process's standard error at a file, so it must put back both
 * the descriptor and the sink before it ends.
 */
#include "log/writelog.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fcntl.h>

#include <ctime>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include "tests/support/logcapture.h"
#include "tests/support/tempdir.h"

using quarn::log::FunctionName;
using quarn::testsupport::LogCapture;

namespace {

// A wrong count is recorded as a failure without stopping the test; the empty string then returned
// for no lines spares callers a front() on an empty vector.
std::string OnlyLine(const LogCapture& capture) {
    auto lines = capture.Lines();
    EXPECT_EQ(lines.size(), 1u);
    return lines.empty() ? std::string() : lines.front();
}

struct CWidget {
    static int StaticStep() {
        QUARN_LOG(Info, "static");
        return 0;
    }
    void MemberStep() const {
        // The macro expands inside the lambda's own call operator, yet the line is expected to
        // carry the enclosing method's name.
        auto inner = [] { QUARN_LOG(Info, "lambda"); };
        inner();
    }
};

}  // namespace

TEST(WriteLog, LineHasTimeLocationLevelAndMessage) {
    LogCapture capture;
    quarn::log::WriteLog(quarn::log::Level::Info, "ThreadId = 0x%x",
                         "/src/worker/decryptthread.cpp", 58, "CDecryptThread::OnThreadMsg",
                         0x9f4u);
    std::regex expected(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d /src/worker/decryptthread\.cpp:58:)"
                        R"(CDecryptThread::OnThreadMsg\(\):INFO:ThreadId = 0x9f4\n$)");
    EXPECT_TRUE(std::regex_match(OnlyLine(capture), expected)) << OnlyLine(capture);
}

TEST(WriteLog, TimeIsTheLocalTimeOfTheCall) {
    LogCapture capture;
    std::time_t before = std::time(nullptr);
    quarn::log::WriteLog(quarn::log::Level::Info, "x", "f", 1, "C::F");
    std::time_t after = std::time(nullptr);
    std::string line = OnlyLine(capture);
    std::tm parsed{};
    ASSERT_NE(strptime(line.c_str(), "%Y-%m-%d %H:%M:%S ", &parsed), nullptr);
    // strptime leaves this field at zero, which would claim standard time; -1 makes mktime work
    // out daylight saving for that date, without which summer times would come out shifted.
    parsed.tm_isdst = -1;
    std::time_t logged = std::mktime(&parsed);
    EXPECT_GE(logged, before);
    EXPECT_LE(logged, after);
}

TEST(WriteLog, EveryLevelPrintsItsWord) {
    const std::pair<quarn::log::Level, const char*> cases[] = {
        {quarn::log::Level::Info, "INFO"},
        {quarn::log::Level::Warning, "WARNING"},
        {quarn::log::Level::Error, "ERROR"},
        {quarn::log::Level::Debug, "DEBUG"},
    };
    for (const auto& [level, word] : cases) {
        // A new capture for each level keeps the count at the one line OnlyLine demands.
        LogCapture capture;
        quarn::log::WriteLog(level, "m", "f.cpp", 7, "C::F");
        EXPECT_NE(OnlyLine(capture).find(std::string("f.cpp:7:C::F():") + word + ":m\n"),
                  std::string::npos)
            << "level " << word;
    }
}

TEST(WriteLog, MessageIsKeptExactly) {
    struct Case {
        const char* name;
        const char* argument;
        const char* ending;
    };
    // In the first case the message's own line feed is followed by the one that ends the line,
    // hence two. In the last, "%s" inside the argument is data, not a second conversion.
    const Case cases[] = {
        {"trailing line feed gives an empty line", "MD5 library init failed!\n",
         ":ERROR:MD5 library init failed!\n\n"},
        {"empty message ends at the level word", "", ":ERROR:\n"},
        {"percent and multibyte characters are copied", "/home/张三/100%/a%sb.qn",
         ":ERROR:/home/张三/100%/a%sb.qn\n"},
    };
    for (const Case& c : cases) {
        LogCapture capture;
        quarn::log::WriteLog(quarn::log::Level::Error, "%s", "f", 1, "C::F", c.argument);
        EXPECT_TRUE(OnlyLine(capture).ends_with(c.ending)) << c.name;
    }
}

TEST(WriteLog, LongMessageIsNotCut) {
    LogCapture capture;
    std::string big(200000, 'x');
    // The angle brackets mark both ends of the message, so a loss at either end shows.
    quarn::log::WriteLog(quarn::log::Level::Info, "<%s>", "f", 1, "C::F", big.c_str());
    EXPECT_TRUE(OnlyLine(capture).ends_with("<" + big + ">\n"));
}

TEST(WriteLog, CallSiteNamesItsClassAndMethod) {
    LogCapture capture;
    CWidget::StaticStep();
    CWidget{}.MemberStep();
    auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("writelog_test.cpp:"), std::string::npos);
    EXPECT_NE(lines[0].find(":CWidget::StaticStep():INFO:static\n"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find(":CWidget::MemberStep():INFO:lambda\n"), std::string::npos) << lines[1];
}

// The build maps the repository's folder away: the same build anywhere logs the same path.
TEST(WriteLog, CallSiteFileIsRelativeToTheRepository) {
    LogCapture capture;
    CWidget::StaticStep();
    // The path must follow the time directly, so an absolute path fails, and CWidget must follow
    // the line number directly, so its unnamed namespace may not appear.
    std::regex expected(
        R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d tests/log/writelog_test\.cpp:\d+:CWidget::StaticStep\(\):INFO:static\n$)");
    std::string line = OnlyLine(capture);
    EXPECT_TRUE(std::regex_match(line, expected)) << line;
}

TEST(FunctionName, KeepsClassAndMethodOfAnyPrettyName) {
    // At most the last two name parts remain: "int quarn::package::{anonymous}::DecryptJob::Run()"
    // gives "DecryptJob::Run". The space and comma in a return type such as std::map<int, int>
    // must not mislead the search, and a lambda's suffix is dropped.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"void CDecryptThread::OnThreadMsg(WPARAM, std::unique_ptr<DecryptRequest>)",
         "CDecryptThread::OnThreadMsg"},
        {"static int CMD5Util::CalcStr(std::string_view, unsigned char*)", "CMD5Util::CalcStr"},
        {"int quarn::package::{anonymous}::DecryptJob::Run()", "DecryptJob::Run"},
        {"virtual bool CQuarnDlg::PreTranslateMessage(QEvent*)", "CQuarnDlg::PreTranslateMessage"},
        {"std::map<int, int> CA::Get(int) const", "CA::Get"},
        {"CDecryptThread::OnThreadMsg(WPARAM, LPARAM)::<lambda(int, std::string_view)>",
         "CDecryptThread::OnThreadMsg"},
        {"int main()", "main"},
    };
    for (const auto& [pretty, expected] : cases) {
        EXPECT_EQ(FunctionName::QualifiedName(pretty), expected) << pretty;
    }
}

// Lines written from two threads at once arrive whole: one write per line on standard error.
TEST(StandardErrorSink, LinesOfTwoThreadsNeverInterleave) {
    quarn::testsupport::TempDir dir;
    std::string path = dir / "stderr.txt";
    int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
    ASSERT_GE(file, 0);
    int savedStderr = ::dup(STDERR_FILENO);
    ::dup2(file, STDERR_FILENO);
    quarn::log::LogSink* previous = quarn::log::SetLogSink(&quarn::log::StandardErrorSink());

    constexpr int kLines = 2000;
    // Each text repeats a single letter, so a line mixing both threads' output cannot match the
    // pattern below.
    std::string a(3000, 'a'), b(3000, 'b');
    auto writer = [&](const std::string& text) {
        for (int i = 0; i < kLines; ++i)
            quarn::log::WriteLog(quarn::log::Level::Info, "%s", "f", i, "C::F", text.c_str());
    };
    std::thread first(writer, a), second(writer, b);
    // Both writers must finish before standard error is restored, or late lines would miss the
    // file.
    first.join();
    second.join();

    ::dup2(savedStderr, STDERR_FILENO);
    ::close(savedStderr);
    ::close(file);
    quarn::log::SetLogSink(previous);

    std::ifstream in(path);
    std::string line;
    int count = 0;
    std::regex whole(R"(^.* f:\d+:C::F\(\):INFO:(a{3000}|b{3000})$)");
    while (std::getline(in, line)) {
        ++count;
        // A failed assertion leaves the test at once, which is harmless here since descriptor and
        // sink are already back in place.
        ASSERT_TRUE(std::regex_match(line, whole)) << "broken line " << count;
    }
    // Whole lines alone would not reveal lost ones; two writers of 2000 must leave 4000.
    EXPECT_EQ(count, 2 * kLines);
}
