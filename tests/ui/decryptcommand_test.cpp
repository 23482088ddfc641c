// The Decrypt command and its completion, with the real dialog, real worker threads and real
// packages; only the Open and Save dialogs are answered by the test.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QToolButton>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>

#include "log/text.h"
#include "package/cryptofaults.h"
#include "platform/filefaults.h"
#include "platform/fileio.h"
#include "tests/support/judgedpackages.h"
#include "tests/support/logcapture.h"
#include "tests/support/outcomes.h"
#include "tests/support/packagemaker.h"
#include "tests/support/tempdir.h"
#include "tests/support/zipmaker.h"
#include "tests/ui/qtprint.h"
#include "ui/editbrowsectrl.h"
#include "ui/quarndlg.h"
#include "ui/resource.h"
#include "ui/staticctrl.h"
#include "ui/statusctrl.h"

using namespace quarn::testsupport;
using namespace std::chrono_literals;
namespace faults = quarn::platform::faults;

namespace {

// Stands in for a package that takes minutes: every job stops before each write of its output
// until the test opens the gate, and the test can tell when a job is held there.
class JobGate {
public:
    JobGate() {
        faults::OnFileStep([this](faults::FileStep step) {
            if (step != faults::FileStep::kWrite) return;
            std::unique_lock lock(mutex_);
            ++held_;
            changed_.notify_all();
            changed_.wait(lock, [this] { return open_; });
        });
    }
    ~JobGate() {
        Open();
        faults::ClearFileFaults();
    }
    // Waits (handling the window's events) until `jobs` writes in all were held.
    bool WaitUntilHeld(int jobs) {
        return QTest::qWaitFor(
            [&] {
                std::lock_guard lock(mutex_);
                return held_ >= jobs;
            },
            60000);
    }
    bool IsOpen() {
        std::lock_guard lock(mutex_);
        return open_;
    }
    void Open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int held_ = 0;
    bool open_ = false;
};

const QString kPassword = QStringLiteral("正确 horse");
const QString kWrongPasswordText = QStringLiteral("这个密码打不开此数据包");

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
    QString initialFolder;
    QString initialName;
    QString status;
    QColor statusColor;
    QString detail;
};

class DecryptCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        dlg.SetSaveFileDialog(
            [this](QWidget*, const QString& filter, const QString& folder, const QString& name) {
                saveCalls.push_back(
                    {filter, folder, name, Status()->text(), dlg.m_crStatus, Status()->Detail()});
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
    CStatusCtrl* Status() { return Item<CStatusCtrl>(IDC_STATIC_STATUS); }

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

    void ExpectStatus(const QString& text, QColor color, const QString& detail = QString()) {
        EXPECT_EQ(Status()->text(), text);
        EXPECT_EQ(dlg.m_crStatus, color);
        EXPECT_EQ(Status()->Detail(), detail);
    }

    QString Shown(const std::string& path) { return QFile::decodeName(path.c_str()); }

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
    EXPECT_EQ(saveCalls[0].initialFolder,
              QString::fromStdString(std::filesystem::canonical(dir.path())));
}

// After a job, the password typed for the next package replaces the last one, however that
// package is chosen: appended to the old one, it would be a wrong password.
TEST_F(DecryptCommandTest, ThePasswordTypedForANewPackageReplacesTheLastOne) {
    ChoosePackage(Package("first.qn", FakeArchive(5000), QStringLiteral("pw-first")));
    TypePassword(QStringLiteral("pw-first"));
    SaveTo(dir / "first.zip");
    PressDecrypt();
    ASSERT_TRUE(WaitForJobEnd());
    ExpectStatus(QStringLiteral("解密完成"), dlg.m_crSuccess);

    struct Way {
        const char* name;
        std::function<void(const std::string& package)> choose;
    };
    const Way ways[] = {
        {"browse", [this](const std::string& package) { ChoosePackage(package); }},
        {"drop",
         [this](const std::string& package) {
             QMimeData data;
             data.setUrls({QUrl::fromLocalFile(Shown(package))});
             QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton,
                                   Qt::NoModifier);
             QCoreApplication::sendEvent(&dlg, &enter);
             QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
             QCoreApplication::sendEvent(&dlg, &drop);
         }},
        {"command line",
         [this](const std::string& package) {
             dlg.OpenPackage(QByteArray::fromStdString(package));
         }},
    };
    std::uint32_t seed = 1;
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        const QString password = QStringLiteral("pw-%1").arg(++seed);
        const std::string archive = FakeArchive(5000, seed);
        const std::string name = "package" + std::to_string(seed);
        way.choose(Package(name + ".qn", archive, password));
        ASSERT_EQ(QApplication::focusWidget(), PasswordField());

        QTest::keyClicks(PasswordField(), password);
        SaveTo(dir / (name + ".zip"));
        PressDecrypt();
        ASSERT_TRUE(WaitForJobEnd());

        ExpectStatus(QStringLiteral("解密完成"), dlg.m_crSuccess);
        EXPECT_EQ(PasswordField()->text(), password);
        EXPECT_EQ(ReadFile(dir / (name + ".zip")), archive);
    }
}

TEST_F(DecryptCommandTest, WrongPasswordLeavesAFileAtTheTargetUntouched) {
    ChoosePackage(Package("site.qn", FakeArchive(5000)));
    TypePassword(QStringLiteral("wrong"));
    WriteFile(dir / "site.zip", "yesterday's archive");
    SaveTo(dir / "site.zip", /*replaceConfirmed=*/true);

    PressDecrypt();
    ASSERT_TRUE(WaitForJobEnd());

    ExpectStatus(QStringLiteral("密码错误！"), dlg.m_crError, kWrongPasswordText);
    EXPECT_EQ(ReadFile(dir / "site.zip"), "yesterday's archive");
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"site.qn", "site.zip"}));
    EXPECT_TRUE(DecryptButton()->isEnabled());
}

// After 密码错误！ the keyboard is in the password field with the wrong password selected, however
// the command was given: the password typed next replaces it instead of being appended to it.
TEST_F(DecryptCommandTest, AfterAWrongPasswordTheNextOneTypedReplacesIt) {
    const std::string archive = FakeArchive(5000);
    ChoosePackage(Package("site.qn", archive, QStringLiteral("right")));
    struct Way {
        const char* name;
        std::function<void()> command;
    };
    const Way ways[] = {
        {"Enter in the password field",
         [this] {
             PasswordField()->setFocus();
             QTest::keyClick(PasswordField(), Qt::Key_Return);
         }},
        {"a click of the button", [this] { PressDecrypt(); }},
        {"Alt+D", [this] { QTest::keyClick(&dlg, Qt::Key_D, Qt::AltModifier); }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        PasswordField()->setText(QStringLiteral("wrong"));
        PasswordField()->deselect();
        SaveTo(dir / "site.zip");
        const std::size_t asked = saveCalls.size();

        way.command();
        // Enter's command is posted, and a mnemonic clicks a moment after it presses.
        ASSERT_TRUE(QTest::qWaitFor([&] { return saveCalls.size() > asked; }));
        ASSERT_TRUE(WaitForJobEnd());

        ExpectStatus(QStringLiteral("密码错误！"), dlg.m_crError, kWrongPasswordText);
        EXPECT_EQ(QApplication::focusWidget(), PasswordField());
        EXPECT_EQ(PasswordField()->selectedText(), QStringLiteral("wrong"));
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("right"));
        EXPECT_EQ(PasswordField()->text(), QStringLiteral("right"));
    }
    SaveTo(dir / "site.zip");
    PressDecrypt();
    ASSERT_TRUE(WaitForJobEnd());
    ExpectStatus(QStringLiteral("解密完成"), dlg.m_crSuccess);
    EXPECT_TRUE(ReadFile(dir / "site.zip") == archive);
}

// The job reads the archive as it writes it: a damaged one shows 归档已损坏 in red, with the
// entry at fault (or the archive as a whole) under it, and leaves the target as it was (nothing
// there, or the earlier file the user agreed to replace); an archive with an entry that cannot be
// read is delivered, as a whole one is, byte for byte.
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
                const QString entry = QString::fromStdString(p.entry);
                QString detail = entry.isEmpty() ? QStringLiteral("归档不完整或结构已损坏")
                                                 : QStringLiteral("条目 %1 已损坏").arg(entry);
                if (p.cutShort) {
                    detail = entry.isEmpty()
                                 ? QStringLiteral("数据包被截断：归档在中央目录之前结束")
                                 : QStringLiteral("数据包被截断：条目 %1 不完整").arg(entry);
                }
                ExpectStatus(QStringLiteral("归档已损坏"), dlg.m_crError, detail);
                if (earlier) {
                    EXPECT_EQ(ReadFile(target), "yesterday's archive");
                } else {
                    EXPECT_FALSE(FileExists(target));
                }
            } else if (p.verdict == Verdict::kUnverified) {
                // Twenty key files and the entry that could not be read.
                const QString why = p.why.find("encrypted") != std::string::npos
                                        ? QStringLiteral("在 ZIP 归档中加密")
                                        : QStringLiteral("使用了不支持的压缩方法");
                ExpectStatus(QStringLiteral("解密完成"), dlg.m_crSuccess,
                             QStringLiteral("21 个条目中有 1 个未校验：%1（%2）")
                                 .arg(QString::fromStdString(p.entry), why));
                EXPECT_TRUE(ReadFile(target) == p.archive) << "not the archive byte for byte";
            } else {
                ExpectStatus(QStringLiteral("解密完成"), dlg.m_crSuccess);
                EXPECT_TRUE(ReadFile(target) == p.archive) << "not the archive byte for byte";
            }
            EXPECT_EQ(dir.Entries().size(), FileExists(target) ? 2u : 1u);
            EXPECT_TRUE(DecryptButton()->isEnabled());
        }
    }
}

// A package of its header alone carries no archive: whatever the password, the window calls it
// an invalid package, and the target stays as it was (nothing there, or the earlier file the
// person agreed to replace).
TEST_F(DecryptCommandTest, APackageOfItsHeaderAloneIsInvalidAndLeavesTheTargetAsItWas) {
    const std::string package = dir / "empty.qn";
    const std::string target = dir / "empty.zip";
    WriteFile(package, Header());
    for (const QString& password : {kPassword, QStringLiteral("wrong")}) {
        for (bool earlier : {false, true}) {
            SCOPED_TRACE(password.toStdString() +
                         (earlier ? ", replacing an earlier archive" : ""));
            std::remove(target.c_str());
            if (earlier) WriteFile(target, "yesterday's archive");
            ChoosePackage(package);
            PasswordField()->setText(password);
            SaveTo(target, /*replaceConfirmed=*/earlier);
            LogCapture log;

            PressDecrypt();
            ASSERT_TRUE(WaitForJobEnd());

            ExpectStatus(QStringLiteral("无效的数据包文件"), dlg.m_crError,
                         QStringLiteral("只有 16 字节的文件头，其后没有加密的数据"));
            const std::vector<std::string> lines = log.Lines();
            EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
                return line.ends_with(
                    ":ERROR:Invalid package: it holds no payload after its "
                    "16-byte header, so no archive.\n");
            })) << ::testing::PrintToString(lines);
            if (earlier) {
                EXPECT_EQ(ReadFile(target), "yesterday's archive");
                EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"empty.qn", "empty.zip"}));
            } else {
                EXPECT_EQ(dir.Entries(), std::vector<std::string>{"empty.qn"});
            }
            EXPECT_TRUE(DecryptButton()->isEnabled());
        }
    }
}

// An entry the reader cannot judge is no damage: the archive is delivered, and under 解密完成 the
// window names, in Chinese, what went unverified and why, as quarn-cli's outcome line does.
TEST_F(DecryptCommandTest, EntriesThatCouldNotBeVerifiedAreNamedUnderTheCompletion) {
    struct Case {
        const char* name;
        const char* zip;  // Python lines for MakeZip
        const char* detail;
    };
    const Case cases[] = {
        {"one encrypted entry of two",
         "add('b.key', b'plain key')\nadd_zipcrypto('a.key', b'secret key' * 100)",
         "2 个条目中有 1 个未校验：a.key（在 ZIP 归档中加密）"},
        {"a Deflate64 entry", "add('a.txt', b'text')\nadd_method('big.bin', b'windows' * 1000, 9)",
         "2 个条目中有 1 个未校验：big.bin（使用了不支持的压缩方法）"},
        {"both reasons",
         "add_zipcrypto('密钥.key', b'secret' * 100)\nadd('b.txt', b'text')\n"
         "add_method('big.bin', b'windows' * 1000, 9)",
         "3 个条目中有 2 个未校验：密钥.key、big.bin（在 ZIP 归档中加密；使用了不支持的压缩方法）"},
        {"more than are named",
         "add('plain.txt', b'text')\n"
         "for i in range(1, 6): add_zipcrypto('k%d.key' % i, b'secret' * 100)",
         "6 个条目中有 5 个未校验：k1.key、k2.key、k3.key 及另外 2 个（在 ZIP 归档中加密）"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string archive = MakeZip(c.zip);
        ASSERT_FALSE(archive.empty());
        const std::string target = dir / "keys.zip";
        std::remove(target.c_str());
        ChoosePackage(Package("keys.qn", archive));
        PasswordField()->setText(kPassword);
        SaveTo(target);

        PressDecrypt();
        ASSERT_TRUE(WaitForJobEnd());

        const QString detail = QString::fromUtf8(c.detail);
        ExpectStatus(QStringLiteral("解密完成"), dlg.m_crSuccess, detail);
        EXPECT_EQ(Status()->ShownDetail(), detail) << "cut though it fits";
        EXPECT_TRUE(ReadFile(target) == archive) << "not the archive byte for byte";
        QAccessibleInterface* status = QAccessible::queryAccessibleInterface(Status());
        ASSERT_NE(status, nullptr);
        EXPECT_EQ(status->text(QAccessible::Name), QStringLiteral("解密完成"));
        EXPECT_EQ(status->text(QAccessible::Description), detail);
    }
}

// A name too long for the room gives way in its middle, as a path does; the count before it and
// the reason after it stay whole.
TEST_F(DecryptCommandTest, ALongUnverifiedNameIsCutAndTheReasonStaysWhole) {
    std::string name = "keys/" + std::string(120, 'a');
    for (char c = 'c'; c < 'h'; ++c)
        name += "/" + std::string(100, c);
    name += "/" + std::string(100, 'b') + ".key";
    const std::string archive =
        MakeZip("add('plain.txt', b'text')\nadd_zipcrypto('" + name + "', b'secret' * 100)");
    ASSERT_FALSE(archive.empty());
    ChoosePackage(Package("keys.qn", archive));
    TypePassword(kPassword);
    SaveTo(dir / "keys.zip");

    PressDecrypt();
    ASSERT_TRUE(WaitForJobEnd());

    const QString whole =
        QStringLiteral("2 个条目中有 1 个未校验：%1（在 ZIP 归档中加密）").arg(Shown(name));
    ExpectStatus(QStringLiteral("解密完成"), dlg.m_crSuccess, whole);
    const QString shown = Status()->ShownDetail();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("2 个条目中有 1 个未校验：keys/aaa")))
        << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("bbb.key（在 ZIP 归档中加密）")))
        << shown.toStdString();
    EXPECT_EQ(shown.count(QStringLiteral("…")), 1) << shown.toStdString();
    EXPECT_EQ(Status()->toolTip(), whole);
    QAccessibleInterface* status = QAccessible::queryAccessibleInterface(Status());
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->text(QAccessible::Description), whole);
}

// A file that is no package says why under 无效的数据包文件, as quarn-cli's outcome line does,
// whatever the password (the padding is read once a password opened the package); nothing
// appears at the target.
TEST_F(DecryptCommandTest, AnInvalidPackageSaysWhatMakesItNone) {
    const std::string good = MakePackage(kPassword.toStdString(), FakeArchive(598200));
    std::string noise(4096, '\0');
    for (std::size_t i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<char>((i * 2654435761u) >> 13);
    struct Case {
        const char* name;
        std::string package;
        const char* detail;
        bool beforeThePassword = true;
    };
    const Case cases[] = {
        {"an empty file", "", "文件是空的"},
        {"cut inside the magic", Header().substr(0, 3), "文件只有 3 字节，比 16 字节的文件头还短"},
        {"random bytes", noise, "文件开头没有数据包的标识，不是数据包文件"},
        {"cut inside the header", Header().substr(0, 11),
         "文件头被截断：文件只有 11 字节，文件头有 16 字节"},
        {"its header alone", Header(), "只有 16 字节的文件头，其后没有加密的数据"},
        {"an odd length", good.substr(0, 16 + 598203),
         "加密的数据有 598203 字节，不是 16 字节块的整数倍"},
        {"a padding longer than the final chunk",
         PackageFromPadded(kPassword.toStdString(),
                           FakeArchive(1024) + std::string(15, 'z') + "\x11"),
         "末尾的填充无效，数据包的结尾已损坏", false},
    };
    const std::string package = dir / "keys.qn";
    const std::string target = dir / "keys.zip";
    for (const Case& c : cases) {
        for (const QString& password : {kPassword, QStringLiteral("wrong")}) {
            if (!c.beforeThePassword && password != kPassword) continue;
            SCOPED_TRACE(std::string(c.name) + ", password " + password.toStdString());
            WriteFile(package, c.package);
            ChoosePackage(package);
            PasswordField()->setText(password);
            SaveTo(target);

            PressDecrypt();
            ASSERT_TRUE(WaitForJobEnd());

            const QString detail = QString::fromUtf8(c.detail);
            ExpectStatus(QStringLiteral("无效的数据包文件"), dlg.m_crError, detail);
            EXPECT_EQ(Status()->ShownDetail(), detail) << "cut though it fits";
            QAccessibleInterface* status = QAccessible::queryAccessibleInterface(Status());
            ASSERT_NE(status, nullptr);
            EXPECT_EQ(status->text(QAccessible::Description), detail);
            EXPECT_EQ(dir.Entries(), std::vector<std::string>{"keys.qn"});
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
        const char* detail = "";
    };
    const Case cases[] = {
        {0, "解密完成"},
        {1, "文件打开失败", "无法读取数据包或写入归档文件"},
        {2, "内存不足", "内存或系统资源不够，无法完成解密"},
        {64, "MD5函数库初始化失败", "加密库中没有可用的 MD5 算法，无法由密码算出密钥"},
        {65, "MD5计算出错", "加密库用 MD5 由密码计算密钥时出错"},
        {66, "AES函数库出错", "加密库无法用 AES 解密此数据包"},
        {160, "无效的数据包文件", "此文件不是有效的数据包"},
        {161, "无效的数据包文件", "此文件不是有效的数据包"},
        {162, ""},
        {163, "密码错误！", "这个密码打不开此数据包"},
        {3, ""},
        {100, ""},
        {164, "归档已损坏", "归档不完整或结构已损坏"},
        {-1, ""},  // stopped
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        Status()->setText(QStringLiteral("正在解密，请稍候..."));
        DecryptButton()->setEnabled(false);
        auto request = std::make_unique<DecryptRequest>();
        // Codes no job gives must show no text either.
        request->nResult = static_cast<quarn::Outcome>(c.code);
        dlg.m_pCurrentRequest = request.get();

        dlg.OnDecryptDone(std::move(request));

        ExpectStatus(QString::fromUtf8(c.text), c.code == 0 ? dlg.m_crSuccess : dlg.m_crError,
                     QString::fromUtf8(c.detail));
        EXPECT_TRUE(DecryptButton()->isEnabled());
        EXPECT_EQ(dlg.m_pCurrentRequest, nullptr);
    }
}

// Every outcome a job can end the window's work with, brought about as a job meets it: under
// the status, a line of this program's own in Chinese, never the English reason the job gave
// (which the log has).
TEST_F(DecryptCommandTest, EveryOutcomeSaysWhyInThisProgramsWords) {
    namespace crypto = quarn::package::faults;
    // The crypto seam is the worker thread's own: it is armed there, as the job opens the
    // package, before any digest or cipher of the job.
    auto onWorker = [](std::function<void()> arm) {
        return [arm] {
            faults::OnFileStep([arm](faults::FileStep step) {
                if (step == faults::FileStep::kOpenInput) arm();
            });
        };
    };
    const std::vector<JudgedPackage> judged = PackagesToJudge(kPassword.toStdString());
    const auto damaged = std::find_if(judged.begin(), judged.end(), [](const JudgedPackage& p) {
        return p.verdict == JudgedPackage::Verdict::kDamaged;
    });
    ASSERT_NE(damaged, judged.end());
    const std::string whole = MakePackage(kPassword.toStdString(), FakeArchive(5000));
    struct Case {
        int code;
        const char* status;
        std::string package;
        std::function<void()> arrange;
        QString password = kPassword;
        const char* output = "site.zip";
    };
    const Case cases[] = {
        {1, "文件打开失败", whole, [] {}, kPassword, "gone/site.zip"},
        {2, "内存不足", whole, [] { faults::RefuseThreads(true); }},
        {64, "MD5函数库初始化失败", whole, onWorker([] { crypto::FailDigestSetUp(1); })},
        {65, "MD5计算出错", whole, onWorker([] { crypto::FailDigest(1); })},
        {66, "AES函数库出错", whole, onWorker([] { crypto::FailCipherSetUp(true); })},
        {160, "无效的数据包文件", "not a package", [] {}},
        {161, "无效的数据包文件", whole.substr(0, whole.size() - 3), [] {}},
        {163, "密码错误！", whole, [] {}, QStringLiteral("wrong")},
        {164, "归档已损坏", damaged->package, [] {}},
    };
    // Two English words in a row: a sentence of the job's, not a name such as MD5.
    const QRegularExpression english(QStringLiteral("[A-Za-z]{2,}[,.:;!]? +[A-Za-z]{2,}"));
    const std::string package = dir / "site.qn";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        WriteFile(package, c.package);
        ChoosePackage(package);
        PasswordField()->setText(c.password);
        SaveTo(dir / c.output);
        c.arrange();
        LogCapture log;

        PressDecrypt();
        ASSERT_TRUE(WaitForJobEnd());
        faults::ClearFileFaults();

        EXPECT_EQ(Status()->text(), QString::fromUtf8(c.status));
        EXPECT_EQ(dlg.m_crStatus, dlg.m_crError);
        // The files are named as they are: only the words around them are judged.
        QString detail = Status()->Detail();
        detail.remove(Shown(dir / c.output)).remove(Shown(package));
        EXPECT_TRUE(std::any_of(detail.begin(), detail.end(), [](QChar ch) {
            return ch.script() == QChar::Script_Han;
        })) << detail.toStdString();
        EXPECT_FALSE(english.match(detail).hasMatch()) << detail.toStdString();
        for (const std::string& line : log.Lines()) {
            const std::size_t error = line.find(":ERROR:");
            if (error == std::string::npos) continue;
            std::string said = line.substr(error + 7);
            while (!said.empty() && said.back() == '\n')
                said.pop_back();
            EXPECT_FALSE(detail.contains(QString::fromStdString(said))) << said;
        }
        EXPECT_EQ(dir.Entries(), std::vector<std::string>{"site.qn"});
    }
}

// Enter in the password field runs the command again while a job runs. Once the new target is
// confirmed, the running job is told to stop and set aside, not waited for: the command is over
// while that job is still held, and the next one starts at once. The stopped job writes nothing;
// its answer arrives later and must not be taken for the new one's.
TEST_F(DecryptCommandTest, EnterDuringAJobStopsItWithoutWaitingAndStartsTheNext) {
    JobGate gate;
    const std::string archive = FakeArchive(3 * 1024 * 1024);
    ChoosePackage(Package("big.qn", archive));
    TypePassword(kPassword);
    SaveTo(dir / "first.zip");
    PressDecrypt();
    ASSERT_TRUE(gate.WaitUntilHeld(1));

    SaveTo(dir / "second.zip");
    QTest::keyClick(PasswordField(), Qt::Key_Return);
    QCoreApplication::processEvents();  // the queued command

    ASSERT_EQ(saveCalls.size(), 2u);
    EXPECT_FALSE(gate.IsOpen()) << "the first job is still held: nothing waited for it";
    EXPECT_EQ(saveCalls[1].status, QStringLiteral("正在解密，请稍候..."));
    EXPECT_EQ(saveCalls[1].statusColor, dlg.m_crError);
    ExpectStatus(QStringLiteral("正在解密，请稍候..."), dlg.m_crNormal);
    EXPECT_FALSE(DecryptButton()->isEnabled());
    EXPECT_NE(dlg.m_pDecryptThread, nullptr);
    ASSERT_TRUE(gate.WaitUntilHeld(2)) << "the second job started while the first was held";

    gate.Open();
    ASSERT_TRUE(WaitForJobEnd());
    ExpectStatus(QStringLiteral("解密完成"), dlg.m_crSuccess);
    EXPECT_EQ(ReadFile(dir / "second.zip"), archive);
    ASSERT_TRUE(ReapAbandonedDecryptThreads(60s));
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"big.qn", "second.zip"}))
        << "the stopped job left nothing, not even a temporary file";
}

// Closing the window while a job runs stops the job at once: the close does not wait for it, and
// nothing appears at the target, not even a temporary file.
TEST_F(DecryptCommandTest, ClosingDuringALongJobStopsItAndLeavesTheTargetAsItWas) {
    JobGate gate;
    ChoosePackage(Package("big.qn", FakeArchive(3 * 1024 * 1024)));
    TypePassword(kPassword);
    WriteFile(dir / "big.zip", "yesterday's archive");
    SaveTo(dir / "big.zip", /*replaceConfirmed=*/true);
    PressDecrypt();
    ASSERT_TRUE(gate.WaitUntilHeld(1));

    dlg.close();

    EXPECT_FALSE(gate.IsOpen()) << "the close did not wait for the job";
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(dlg.m_pDecryptThread, nullptr);
    gate.Open();
    ASSERT_TRUE(ReapAbandonedDecryptThreads(60s));
    EXPECT_EQ(ReadFile(dir / "big.zip"), "yesterday's archive");
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"big.qn", "big.zip"}));
}

// While a job runs, the package cannot be changed by the button, the keys or a drop: the outcome
// shown belongs to the package shown.
TEST_F(DecryptCommandTest, WhileAJobRunsNoOtherPackageCanBeChosen) {
    JobGate gate;
    const std::string package = Package("big.qn", FakeArchive(3 * 1024 * 1024));
    ChoosePackage(package);
    TypePassword(kPassword);
    SaveTo(dir / "big.zip");
    PressDecrypt();
    ASSERT_TRUE(gate.WaitUntilHeld(1));

    int browsed = 0;
    PathField()->SetOpenFileDialog([&](QWidget*, const QString&, const QString&) {
        ++browsed;
        return std::optional<QString>(QStringLiteral("/elsewhere/other.qn"));
    });
    EXPECT_FALSE(PathField()->BrowseButton()->isEnabled());
    QTest::mouseClick(PathField()->BrowseButton(), Qt::LeftButton);
    PathField()->setFocus();
    QTest::keyClick(PathField(), Qt::Key_F4);
    QTest::keyClick(PathField(), Qt::Key_Down, Qt::AltModifier);
    QMimeData other;
    other.setUrls({QUrl::fromLocalFile(QStringLiteral("/elsewhere/other.qn"))});
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &other, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&dlg, &enter);

    EXPECT_EQ(browsed, 0);
    EXPECT_FALSE(enter.isAccepted());
    EXPECT_EQ(PathField()->text(), Shown(package));
    ExpectStatus(QStringLiteral("正在解密，请稍候..."), dlg.m_crNormal);

    gate.Open();
    ASSERT_TRUE(WaitForJobEnd());
    ExpectStatus(QStringLiteral("解密完成"), dlg.m_crSuccess);
    EXPECT_TRUE(PathField()->BrowseButton()->isEnabled());
}

// The Save dialog opens in the folder that really holds the package (beyond a link in its path),
// and the proposal accepted as it stands is written there with the name's own bytes, even ones
// that are not UTF-8.
TEST_F(DecryptCommandTest, TheArchiveGoesBesideThePackageWithItsNameAsBytes) {
    std::filesystem::create_directories(dir / "real/inner");
    std::filesystem::create_directory_symlink(dir / "real/inner", dir / "link");
    const std::string archive = FakeArchive(5000);
    WriteFile(dir / "real/\xe9t\xe9.qn", MakePackage(kPassword.toStdString(), archive));
    dlg.OpenPackage(QByteArray::fromStdString(dir / "link/../\xe9t\xe9.qn"));
    TypePassword(kPassword);
    const std::string folder = std::filesystem::canonical(dir / "real");
    saveAnswers.push_back(SaveTarget{Shown(folder + "/\xe9t\xe9.zip"), false});

    PressDecrypt();
    ASSERT_TRUE(WaitForJobEnd());

    ExpectStatus(QStringLiteral("解密完成"), dlg.m_crSuccess);
    ASSERT_EQ(saveCalls.size(), 1u);
    EXPECT_EQ(saveCalls[0].initialFolder, Shown(folder));
    EXPECT_EQ(saveCalls[0].initialName, Shown("\xe9t\xe9.zip"));
    EXPECT_EQ(ReadFile(folder + "/\xe9t\xe9.zip"), archive);
}

// A folder whose name is not in the locale's encoding (GBK bytes under UTF-8) cannot be shown by
// the Save dialog, which would open in the working directory instead. It opens in the nearest
// folder above that it can show, the line under the status says why (again under 解密完成), and
// the proposal accepted as it stands is written there with its name's own bytes; nothing goes to
// the working directory.
TEST_F(DecryptCommandTest, AFolderTheSaveDialogCannotShowOpensItInTheNearestOneAbove) {
    const std::string gbk = "\xc3\xdc\xd4\xbf";  // 密钥
    struct Case {
        const char* name;
        std::string folder;   // under the test's folder, the package's
        std::string package;  // its file name
        std::string shown;    // the folder the dialog opens in, under the test's folder
        std::string archive;  // the name proposed
    };
    const Case cases[] = {
        {"a GBK folder", gbk, "site.qn", "", "site.zip"},
        {"a GBK folder and name", gbk, gbk + ".qn", "", gbk + ".zip"},
        {"a GBK folder inside one", gbk + "/inner/" + gbk, "site.qn", "", "site.zip"},
        {"a GBK folder under a Chinese one", "备份/" + gbk, "site.qn", "备份", "site.zip"},
    };
    const std::string top = std::filesystem::canonical(dir.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = top + "/" + c.folder;
        const std::string shown = c.shown.empty() ? top : top + "/" + c.shown;
        std::filesystem::create_directories(folder);
        const std::string archive = FakeArchive(5000);
        WriteFile(folder + "/" + c.package, MakePackage(kPassword.toStdString(), archive));
        dlg.OpenPackage(QByteArray::fromStdString(folder + "/" + c.package));
        PasswordField()->setText(kPassword);
        saveCalls.clear();
        // What the Save dialog gives back for Enter: the folder it shows and the name proposed.
        saveAnswers.push_back(SaveTarget{Shown(shown) + "/" + Shown(c.archive), false});

        PressDecrypt();
        ASSERT_TRUE(WaitForJobEnd());

        ASSERT_EQ(saveCalls.size(), 1u);
        EXPECT_EQ(saveCalls[0].initialFolder, Shown(shown));
        EXPECT_EQ(saveCalls[0].initialName, Shown(c.archive));
        const QString note =
            QStringLiteral("文件夹 %1 的名称无法在保存对话框中显示，对话框在它上层的文件夹中打开")
                .arg(QString::fromStdString(quarn::text::PrintableText(folder)));
        EXPECT_EQ(saveCalls[0].detail, note);
        // Said again under the outcome: the Save dialog covers the window while it is open.
        ExpectStatus(QStringLiteral("解密完成"), dlg.m_crSuccess, note);
        EXPECT_TRUE(ReadFile(shown + "/" + c.archive) == archive);
        EXPECT_FALSE(FileExists(c.archive)) << "written in the working directory";
        std::filesystem::remove(shown + "/" + c.archive);
    }
}

// Under the status, which file failed and why, in plain words; the person never needs the
// terminal.
TEST_F(DecryptCommandTest, FileProblemsSayWhichFileAndWhy) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string output;
        const char* detail;  // %1: the file shown
        bool showsOutput;
    };
    const std::string package = Package("site.qn", FakeArchive(3 * 1024 * 1024));
    auto failStep = [](faults::FileStep step, int code) {
        return [step, code] { faults::FailFileStep(step, code); };
    };
    const Case cases[] = {
        {"missing folder", [] {}, dir / "gone/site.zip", "无法写入 %1：文件夹不存在", true},
        {"no permission", failStep(faults::FileStep::kOpenOutput, EACCES), dir / "site.zip",
         "无法写入 %1：没有写入权限", true},
        {"read-only file system", failStep(faults::FileStep::kOpenOutput, EROFS), dir / "site.zip",
         "无法写入 %1：文件系统只读", true},
        {"disk full", failStep(faults::FileStep::kWrite, ENOSPC), dir / "site.zip",
         "无法写入 %1：磁盘已满", true},
        {"the package itself", [] {}, package, "无法写入 %1：这是正在解密的数据包本身", true},
        {"unreadable package", failStep(faults::FileStep::kRead, EIO), dir / "site.zip",
         "无法读取 %1：磁盘读写出错", false},
        {"another file system", failStep(faults::FileStep::kWrite, EXDEV), dir / "site.zip",
         "无法写入 %1：不在同一个文件系统上", true},
        {"a name too long", [] {}, dir / (std::string(300, 'n') + ".zip"),
         "无法写入 %1：文件名或路径太长", true},
        {"a loop of links", [this] { std::filesystem::create_symlink("loop", dir / "loop"); },
         dir / "loop/site.zip", "无法写入 %1：路径中的符号链接过多或成环", true},
        // No file step gives it: the system's own words stand in.
        {"anything else", failStep(faults::FileStep::kWrite, EDOM), dir / "site.zip", nullptr,
         true},
    };
    ChoosePackage(package);
    TypePassword(kPassword);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        faults::ClearFileFaults();
        c.arrange();
        SaveTo(c.output, /*replaceConfirmed=*/true);

        PressDecrypt();
        ASSERT_TRUE(WaitForJobEnd());
        faults::ClearFileFaults();

        const QString file = Shown(c.showsOutput ? c.output : package);
        const QString detail = c.detail != nullptr
                                   ? QString::fromUtf8(c.detail).arg(file)
                                   : QStringLiteral("无法写入 %1：%2")
                                         .arg(file, QString::fromLocal8Bit(std::strerror(EDOM)));
        ExpectStatus(QStringLiteral("文件打开失败"), dlg.m_crError, detail);
        EXPECT_EQ(Status()->ShownDetail(), detail) << "cut though it fits";
        std::filesystem::remove(dir / "loop");
        EXPECT_EQ(dir.Entries(), std::vector<std::string>{"site.qn"});
        QAccessibleInterface* status = QAccessible::queryAccessibleInterface(Status());
        ASSERT_NE(status, nullptr);
        EXPECT_EQ(status->text(QAccessible::Description), detail);
    }
}

// A path too long for the room under the status gives way in its middle: the reason after it
// stays whole on the window, and the whole line is the tooltip and what screen readers hear.
TEST_F(DecryptCommandTest, ALongPathIsCutInItsMiddleAndTheReasonStaysWhole) {
    std::filesystem::path folder = dir.path();
    for (int i = 0; i < 10; ++i)
        folder /= "folder0" + std::to_string(i) + "_" + std::string(50, static_cast<char>('a' + i));
    std::filesystem::create_directories(folder);
    const std::string output = folder / "missing/site.zip";
    ASSERT_GE(output.size(), 615u);
    ChoosePackage(Package("site.qn", FakeArchive(5000)));
    TypePassword(kPassword);
    SaveTo(output);

    PressDecrypt();
    ASSERT_TRUE(WaitForJobEnd());

    const QString whole = QStringLiteral("无法写入 %1：文件夹不存在").arg(Shown(output));
    ExpectStatus(QStringLiteral("文件打开失败"), dlg.m_crError, whole);
    const QString shown = Status()->ShownDetail();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("无法写入 ") + Shown(dir.path()).left(5)))
        << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("/missing/site.zip：文件夹不存在")))
        << shown.toStdString();
    EXPECT_EQ(shown.count(QStringLiteral("…")), 1) << shown.toStdString();
    EXPECT_LT(shown.size(), whole.size() - 100) << shown.toStdString();
    EXPECT_EQ(Status()->toolTip(), whole);
    QAccessibleInterface* status = QAccessible::queryAccessibleInterface(Status());
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->text(QAccessible::Description), whole);
}

// What a killed run left beside the archive (a whole archive under a hidden name, and the record
// that proves it the run's) goes with the next run into that folder, whatever that run finds:
// here a wrong password, told before anything is written.
TEST_F(DecryptCommandTest, ARunRemovesWhatAKilledOneLeftBesideTheArchiveWhateverItFinds) {
    const std::string target = dir / "site.zip";
    WriteFile(target, "earlier archive");
    pid_t killed = ::fork();
    ASSERT_GE(killed, 0);
    if (killed == 0) {
        faults::ForbidUnnamedFiles(true);
        quarn::platform::FileError error;
        quarn::platform::AtomicOutputFile output;
        if (output.Open(target, quarn::platform::ExistingTarget::kReplace, error) &&
            output.Write("archive", 7, error)) {
            ::raise(SIGKILL);
        }
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(killed, &status, 0), killed);
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_EQ(dir.Entries().size(), 3u) << "the archive, a temporary and the record listing it";

    ChoosePackage(Package("site.qn", FakeArchive(5000)));
    TypePassword(QStringLiteral("wrong"));
    SaveTo(target, /*replaceConfirmed=*/true);
    PressDecrypt();
    ASSERT_TRUE(WaitForJobEnd());
    ExpectStatus(QStringLiteral("密码错误！"), dlg.m_crError, kWrongPasswordText);
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"site.qn", "site.zip"}));
    EXPECT_EQ(ReadFile(target), "earlier archive");
}

// The package and the password are judged before the output: a wrong password is told as such,
// even where the archive could not have been written; a success leaves no detail behind.
TEST_F(DecryptCommandTest, AWrongPasswordIsToldBeforeAnOutputProblem) {
    ChoosePackage(Package("site.qn", FakeArchive(5000)));
    TypePassword(QStringLiteral("wrong"));
    SaveTo(dir / "gone/site.zip");
    PressDecrypt();
    ASSERT_TRUE(WaitForJobEnd());
    ExpectStatus(QStringLiteral("密码错误！"), dlg.m_crError, kWrongPasswordText);

    SaveTo(dir / "gone/site.zip");
    PasswordField()->setText(kPassword);
    PressDecrypt();
    ASSERT_TRUE(WaitForJobEnd());
    ExpectStatus(QStringLiteral("文件打开失败"), dlg.m_crError,
                 QStringLiteral("无法写入 %1：文件夹不存在").arg(Shown(dir / "gone/site.zip")));

    SaveTo(dir / "site.zip");
    PressDecrypt();
    ASSERT_TRUE(WaitForJobEnd());
    ExpectStatus(QStringLiteral("解密完成"), dlg.m_crSuccess);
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

    ExpectStatus(QStringLiteral("文件打开失败"), dlg.m_crError,
                 QStringLiteral("无法读取 %1：不是普通文件").arg(Shown(fifo)));
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"pipe.qn"});
}

// A screen reader knows the status as a notification: the outcome is its name, the detail its
// description. (That it is announced needs a platform with an active assistive-technology
// bridge: the accessibility run of the end-to-end test.)
TEST_F(DecryptCommandTest, AssistiveTechnologyReadsTheCurrentStatus) {
    PressDecrypt();
    QAccessibleInterface* status = QAccessible::queryAccessibleInterface(Status());
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->role(), QAccessible::Notification);
    EXPECT_EQ(status->text(QAccessible::Name), QStringLiteral("请选择数据文件包！"));
    EXPECT_EQ(status->text(QAccessible::Description), QString());
}

}  // namespace
