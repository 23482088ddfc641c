// The Decrypt command and its completion, with the real dialog, real worker threads and real
// packages; only the Open and Save dialogs are answered by the test.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <chrono>
#include <deque>
#include <optional>

#include "tests/support/judgedpackages.h"
#include "tests/support/packagemaker.h"
#include "tests/support/tempdir.h"
#include "tests/ui/qtprint.h"
#include "ui/editbrowsectrl.h"
#include "ui/quarndlg.h"
#include "ui/resource.h"
#include "ui/staticctrl.h"

using namespace quarn::testsupport;
using namespace std::chrono_literals;

namespace {

const QString kPassword = QStringLiteral("正确 horse");

class TestDlg : public CQuarnDlg {
public:
    using CQuarnDlg::m_crError;
    using CQuarnDlg::m_crNormal;
    using CQuarnDlg::m_crStatus;
    using CQuarnDlg::m_crSuccess;
    using CQuarnDlg::m_pCurrentRequest;
    using CQuarnDlg::m_pDecryptThread;
    using CQuarnDlg::m_stopTimeout;
    using CQuarnDlg::OnDecryptDone;
};

// What the Save dialog was asked, and how the dialog looked while it was open.
struct SaveDialogCall {
    QString filter;
    QString initialName;
    QString status;
    COLORREF statusColor;
};

class DecryptCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        dlg.SetSaveFileDialog([this](QWidget*, const QString& filter, const QString& name) {
            saveCalls.push_back({filter, name, Status()->text(), dlg.m_crStatus});
            if (saveAnswers.empty()) {
                ADD_FAILURE() << "unexpected Save dialog";
                return std::optional<SaveTarget>();
            }
            std::optional<SaveTarget> answer = saveAnswers.front();
            saveAnswers.pop_front();
            return answer;
        });
        dlg.show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
    }

    void TearDown() override {
        dlg.close();
        EXPECT_TRUE(ReapAbandonedDecryptThreads(60s));
    }

    CEditBrowseCtrl* PathField() { return Item<CEditBrowseCtrl>(IDC_EBW_ENCRYPT); }
    QLineEdit* PasswordField() { return Item<QLineEdit>(IDC_EDIT_PASSWORD); }
    QPushButton* DecryptButton() { return Item<QPushButton>(IDC_BTN_DECRYPT); }
    CStaticCtrl* Status() { return Item<CStaticCtrl>(IDC_STATIC_STATUS); }

    std::string Package(const std::string& name, std::string_view archive,
                        const QString& password = kPassword) {
        const std::string path = dir / name;
        WriteFile(path, MakePackage(password.toStdString(), archive));
        return path;
    }

    void ChoosePackage(const std::string& path) {
        PathField()->SetOpenFileDialog([path](QWidget*, const QString&, const QString&) {
            return std::optional<QString>(QFile::decodeName(path.c_str()));
        });
        QTest::mouseClick(PathField()->BrowseButton(), Qt::LeftButton);
    }

    void TypePassword(const QString& password) {
        PasswordField()->setFocus();
        PasswordField()->insert(password);  // as an input method would; QTest types ASCII only
    }

    void SaveTo(const std::string& path, bool replaceConfirmed = false) {
        saveAnswers.push_back(SaveTarget{QFile::decodeName(path.c_str()), replaceConfirmed});
    }

    void PressDecrypt() { QTest::mouseClick(DecryptButton(), Qt::LeftButton); }

    bool WaitForJobEnd() {
        return QTest::qWaitFor(
            [this] { return DecryptButton()->isEnabled() && dlg.m_pCurrentRequest == nullptr; },
            60000);
    }

    void ExpectStatus(const QString& text, COLORREF color) {
        EXPECT_EQ(Status()->text(), text);
        EXPECT_EQ(dlg.m_crStatus, color);
    }

    TempDir dir;
    TestDlg dlg;
    std::vector<SaveDialogCall> saveCalls;
    std::deque<std::optional<SaveTarget>> saveAnswers;

private:
    template <class Control>
    Control* Item(int id) {
        auto* control = qobject_cast<Control*>(dlg.GetDlgItem(id));
        EXPECT_NE(control, nullptr) << "control " << id;
        return control;
    }
};

TEST_F(DecryptCommandTest, DecryptsThePackageIntoTheChosenArchive) {
    const std::string archive = FakeArchive(300000);
    const std::string package = Package("site.old.qn", archive);
    ChoosePackage(package);
    TypePassword(kPassword);
    SaveTo(dir / "archive");  // no extension: nothing is appended

    PressDecrypt();
    ExpectStatus(QStringLiteral("正在解密，请稍候..."), dlg.m_crNormal);
    EXPECT_FALSE(DecryptButton()->isEnabled());
    ASSERT_TRUE(WaitForJobEnd());

    ExpectStatus(QStringLiteral("解密完成"), dlg.m_crSuccess);
    EXPECT_EQ(ReadFile(dir / "archive"), archive);
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"archive", "site.old.qn"}));
    EXPECT_EQ(PathField()->text(), QFile::decodeName(package.c_str()));
    EXPECT_EQ(PasswordField()->text(), kPassword);
    EXPECT_EQ(dlg.m_pDecryptThread, nullptr);
    ASSERT_EQ(saveCalls.size(), 1u);
    EXPECT_EQ(saveCalls[0].filter, QStringLiteral("归档文件(*.zip) (*.zip);;所有文件(*.*) (*)"));
    EXPECT_EQ(saveCalls[0].initialName, QStringLiteral("site.old.zip"));
}

TEST_F(DecryptCommandTest, WrongPasswordLeavesAFileAtTheTargetUntouched) {
    ChoosePackage(Package("site.qn", FakeArchive(5000)));
    TypePassword(QStringLiteral("wrong"));
    WriteFile(dir / "site.zip", "yesterday's archive");
    SaveTo(dir / "site.zip", /*replaceConfirmed=*/true);

    PressDecrypt();
    ASSERT_TRUE(WaitForJobEnd());

    ExpectStatus(QStringLiteral("密码错误！"), dlg.m_crError);
    EXPECT_EQ(ReadFile(dir / "site.zip"), "yesterday's archive");
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"site.qn", "site.zip"}));
    EXPECT_TRUE(DecryptButton()->isEnabled());
}

// The job reads the archive as it writes it: a damaged one shows 归档已损坏 in red and leaves
// the target as it was (nothing there, or the earlier file the user agreed to replace); an
// archive with an entry that cannot be read is delivered, as a whole one is, byte for byte.
TEST_F(DecryptCommandTest, OnlyAWholeArchiveIsDeliveredAndADamagedOneSaysSo) {
    using Verdict = JudgedPackage::Verdict;
    const std::vector<JudgedPackage> packages = PackagesToJudge(kPassword.toStdString());
    ASSERT_FALSE(packages.empty());
    const std::string package = dir / "keys.qn";
    const std::string target = dir / "keys.zip";
    TypePassword(kPassword);
    for (const JudgedPackage& p : packages) {
        WriteFile(package, p.package);
        for (bool earlier : {false, true}) {
            SCOPED_TRACE(p.name + (earlier ? ", replacing an earlier archive" : ""));
            std::remove(target.c_str());
            if (earlier) WriteFile(target, "yesterday's archive");
            ChoosePackage(package);
            SaveTo(target, /*replaceConfirmed=*/earlier);

            PressDecrypt();
            ASSERT_TRUE(WaitForJobEnd());

            if (p.verdict == Verdict::kDamaged) {
                ExpectStatus(QStringLiteral("归档已损坏"), dlg.m_crError);
                if (earlier) {
                    EXPECT_EQ(ReadFile(target), "yesterday's archive");
                } else {
                    EXPECT_FALSE(FileExists(target));
                }
            } else {
                ExpectStatus(QStringLiteral("解密完成"), dlg.m_crSuccess);
                EXPECT_TRUE(ReadFile(target) == p.archive) << "not the archive byte for byte";
            }
            EXPECT_EQ(dir.Entries().size(), FileExists(target) ? 2u : 1u);
            EXPECT_TRUE(DecryptButton()->isEnabled());
        }
    }
}

TEST_F(DecryptCommandTest, MissingInputsAreAskedForAndNothingStarts) {
    struct Case {
        const char* name;
        bool package;
        QString password;
        const char* status;
        bool focusOnPassword;
    };
    const Case cases[] = {
        {"nothing", false, QString(), "请选择数据文件包！", false},
        {"password only", false, QStringLiteral("pw"), "请选择数据文件包！", false},
        {"package only", true, QString(), "请填写数据包的密码！", true},
    };
    const std::string package = Package("site.qn", FakeArchive(100));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PathField()->clear();
        if (c.package) ChoosePackage(package);
        PasswordField()->setText(c.password);
        DecryptButton()->setFocus();
        dlg.m_crStatus = dlg.m_crSuccess;

        PressDecrypt();

        ExpectStatus(QString::fromUtf8(c.status), dlg.m_crError);
        EXPECT_EQ(QApplication::focusWidget(),
                  c.focusOnPassword ? static_cast<QWidget*>(PasswordField()) : DecryptButton());
        EXPECT_TRUE(saveCalls.empty());
        EXPECT_EQ(dlg.m_pDecryptThread, nullptr);
        EXPECT_TRUE(DecryptButton()->isEnabled());
    }
}

TEST_F(DecryptCommandTest, CancellingTheSaveDialogKeepsTheLastTextNowInRed) {
    ChoosePackage(Package("site.qn", FakeArchive(5000)));
    TypePassword(kPassword);
    SaveTo(dir / "site.zip");
    PressDecrypt();
    ASSERT_TRUE(WaitForJobEnd());

    saveAnswers.push_back(std::nullopt);
    PressDecrypt();

    ExpectStatus(QStringLiteral("解密完成"), dlg.m_crError);
    ASSERT_EQ(saveCalls.size(), 2u);
    EXPECT_EQ(saveCalls[1].statusColor, dlg.m_crError);
    EXPECT_EQ(dlg.m_pDecryptThread, nullptr);
    EXPECT_TRUE(DecryptButton()->isEnabled());
}

TEST_F(DecryptCommandTest, EachResultCodeShowsItsTextAndReenablesTheButton) {
    struct Case {
        int code;
        const char* text;
    };
    const Case cases[] = {
        {0, "解密完成"},
        {1, "文件打开失败"},
        {2, "内存不足"},
        {64, "MD5函数库初始化失败"},
        {65, "MD5计算出错"},
        {160, "无效的数据包文件"},
        {161, "无效的数据包文件"},
        {162, "无效的数据包文件"},
        {163, "密码错误！"},
        {3, ""},
        {100, ""},
        {164, "归档已损坏"},
        {DECRYPT_CANCELLED, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        Status()->setText(QStringLiteral("正在解密，请稍候..."));
        DecryptButton()->setEnabled(false);
        auto request = std::make_unique<DecryptRequest>();
        request->nResult = c.code;
        dlg.m_pCurrentRequest = request.get();

        dlg.OnDecryptDone(0, std::move(request));

        ExpectStatus(QString::fromUtf8(c.text), c.code == 0 ? dlg.m_crSuccess : dlg.m_crError);
        EXPECT_TRUE(DecryptButton()->isEnabled());
        EXPECT_EQ(dlg.m_pCurrentRequest, nullptr);
    }
}

// Enter in the password field runs the command again while a job runs. Once the new target is
// confirmed, the running job is ended (here it completes within the bound) and the next one
// starts; the earlier job's answer arrives after that and must not be taken for the new one's.
TEST_F(DecryptCommandTest, EnterDuringAJobStartsTheNextAndTheEarlierAnswerIsSetAside) {
    const std::string archive = FakeArchive(48 * 1024 * 1024);
    ChoosePackage(Package("big.qn", archive));
    TypePassword(kPassword);
    SaveTo(dir / "first.zip");
    PressDecrypt();

    SaveTo(dir / "second.zip");
    QTest::keyClick(PasswordField(), Qt::Key_Return);
    QCoreApplication::processEvents();  // the command, and the first job's answer queued by it
    QCoreApplication::processEvents();

    ASSERT_EQ(saveCalls.size(), 2u);
    EXPECT_EQ(saveCalls[1].status, QStringLiteral("正在解密，请稍候..."));
    EXPECT_EQ(saveCalls[1].statusColor, dlg.m_crError);
    ExpectStatus(QStringLiteral("正在解密，请稍候..."), dlg.m_crNormal);
    EXPECT_FALSE(DecryptButton()->isEnabled());
    EXPECT_NE(dlg.m_pDecryptThread, nullptr);
    EXPECT_EQ(ReadFile(dir / "first.zip"), archive) << "the first job completed";

    ASSERT_TRUE(WaitForJobEnd());
    ExpectStatus(QStringLiteral("解密完成"), dlg.m_crSuccess);
    EXPECT_EQ(ReadFile(dir / "second.zip"), archive);
}

// The job outlives the wait for it (a shorter bound stands in for a huge package): closing
// stops it, and nothing appears at the target, not even a temporary file.
TEST_F(DecryptCommandTest, ClosingDuringALongJobLeavesTheTargetAsItWas) {
    dlg.m_stopTimeout = 0ms;
    ChoosePackage(Package("big.qn", FakeArchive(48 * 1024 * 1024)));
    TypePassword(kPassword);
    WriteFile(dir / "big.zip", "yesterday's archive");
    SaveTo(dir / "big.zip", /*replaceConfirmed=*/true);
    PressDecrypt();

    dlg.close();

    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(dlg.m_pDecryptThread, nullptr);
    ASSERT_TRUE(ReapAbandonedDecryptThreads(60s));
    EXPECT_EQ(ReadFile(dir / "big.zip"), "yesterday's archive");
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"big.qn", "big.zip"}));
}

// A FIFO never reaches a read that could block: the job fails at once and the window stays
// usable.
TEST_F(DecryptCommandTest, PackageThatIsAFifoFailsAtOnce) {
    const std::string fifo = dir / "pipe.qn";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ChoosePackage(fifo);
    TypePassword(kPassword);
    SaveTo(dir / "pipe.zip");

    PressDecrypt();
    ASSERT_TRUE(WaitForJobEnd());

    ExpectStatus(QStringLiteral("文件打开失败"), dlg.m_crError);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"pipe.qn"});
}

// What a screen reader reads of the status is the status text itself. (That its changes are
// sent as accessibility events needs a platform with an active assistive-technology bridge.)
TEST_F(DecryptCommandTest, AssistiveTechnologyReadsTheCurrentStatus) {
    PressDecrypt();
    QAccessibleInterface* status = QAccessible::queryAccessibleInterface(Status());
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->text(QAccessible::Name), QStringLiteral("请选择数据文件包！"));
}

}  // namespace
