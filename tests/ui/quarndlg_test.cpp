/*
 * Drives the real dialog with synthetic keys, clicks, drops and window states, and checks its
 * focus, status, layout, drawing, log lines and accessibility. The fixture shows a new dialog for
 * each test and waits until it is active. Browse() replaces the Open dialog with a canned answer
 * and notes what it was asked, and the subclass counts Decrypt commands, so that neither a modal
 * dialog nor a decryption runs. Within a test the dialog is shared by the rows of a table, so the
 * rows reset the state they depend on. Drawing tests read pixels from a grab of the window.
 */
#include "ui/quarndlg.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QUrl>
#include <QWindow>

#include <functional>
#include <optional>

#include "tests/support/logcapture.h"
#include "tests/ui/qtprint.h"
#include "ui/editbrowsectrl.h"
#include "ui/passwordaccessibility.h"
#include "ui/resource.h"
#include "ui/staticctrl.h"
#include "ui/statuscolor.h"

namespace {

// The real dialog, with its Decrypt handler counting instead of acting.
class TestDlg : public CQuarnDlg {
public:
    using CQuarnDlg::m_crError;
    using CQuarnDlg::m_crNormal;
    using CQuarnDlg::m_crStatus;
    using CQuarnDlg::m_crSuccess;

    // Table tests set this back to 0 before each row, so the count is of that row alone.
    int decryptCommands = 0;

protected:
    void OnClickedBtnDecrypt() override { ++decryptCommands; }
};

// What the Open dialog was asked.
struct OpenDialogCall {
    // In Qt's syntax, after the conversion from the pairs parted by bars.
    QString filter;
    // The path already in the field, or empty when none has been chosen.
    QString initialFile;
};

// An upper limit, not a delay: the wait ends as soon as the window is active.
constexpr int kWindowManagerPatienceMs = 60000;

class QuarnDlgTest : public ::testing::Test {
protected:
    // The window has to be active before a test starts, because QApplication::focusWidget() and
    // the delivery of keys depend on it. The fatal assertion keeps the test body from running
    // without that.
    void SetUp() override {
        dlg.show();
        // Instant offscreen; on a real display the window manager answers when it gets to it.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg, kWindowManagerPatienceMs));
    }

    CEditBrowseCtrl* PathField() { return Item<CEditBrowseCtrl>(IDC_EBW_ENCRYPT); }
    QLineEdit* PasswordField() { return Item<QLineEdit>(IDC_EDIT_PASSWORD); }
    QPushButton* DecryptButton() { return Item<QPushButton>(IDC_BTN_DECRYPT); }
    QCheckBox* ShowPasswordBox() { return Item<QCheckBox>(IDC_CHK_SHOW_PASSWORD); }
    CStaticCtrl* Status() { return Item<CStaticCtrl>(IDC_STATIC_STATUS); }

    // Finds a label by its exact text, for the labels that share one id. With no match it records
    // a failure that does not stop the test and returns null.
    CStaticCtrl* Label(const QString& text) {
        for (auto* label : dlg.findChildren<CStaticCtrl*>()) {
            if (label->text() == text) return label;
        }
        ADD_FAILURE() << "no label " << text.toStdString();
        return nullptr;
    }

    // Clicks the browse button; the Open dialog answers `answer` (nothing: cancelled).
    void Browse(std::optional<QString> answer) {
        // The handler stays installed after this call, so later openings by key or click get the
        // same answer. The answer is captured by value because the parameter is gone by then.
        PathField()->SetOpenFileDialog(
            [this, answer](QWidget*, const QString& filter, const QString& initialFile) {
                // Noted before answering, so a cancelled dialog counts as a call too.
                openDialogCalls.push_back({filter, initialFile});
                return answer;
            });
        QTest::mouseClick(PathField()->BrowseButton(), Qt::LeftButton);
    }

    // Puts the status into a known state directly, so a test can tell afterwards whether an action
    // cleared it or left it alone.
    void ShowStatus(const QString& text, QColor color) {
        Status()->setText(text);
        dlg.m_crStatus = color;
    }

    TestDlg dlg;
    std::vector<OpenDialogCall> openDialogCalls;

private:
    // The cast gives null both for an id the dialog lacks and for a control of another class;
    // either is recorded as a failure that names the id.
    template <class Control>
    Control* Item(int id) {
        auto* control = qobject_cast<Control*>(dlg.GetDlgItem(id));
        EXPECT_NE(control, nullptr) << "control " << id;
        return control;
    }
};

// The "?" for a control of another kind matches no expected text, so such a control fails the
// comparison instead of passing as empty.
QString TextOf(const QWidget* control) {
    if (auto* edit = qobject_cast<const QLineEdit*>(control)) return edit->text();
    if (auto* button = qobject_cast<const QAbstractButton*>(control)) return button->text();
    if (auto* label = qobject_cast<const QLabel*>(control)) return label->text();
    return QStringLiteral("?");
}

TEST_F(QuarnDlgTest, OpensReadyToChooseAPackage) {
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Tarvo 密钥包解密工具"));
    EXPECT_EQ(Status()->text(), QStringLiteral("请选择数据文件包"));
    EXPECT_EQ(dlg.m_crStatus, dlg.m_crNormal);
    EXPECT_EQ(QApplication::focusWidget(), PathField());
    EXPECT_TRUE(DecryptButton()->isEnabled());
    // A default button would be pressed by Enter from other controls, and an auto-default one by
    // Enter on itself. Both are off, which the Enter and Escape test further down relies on.
    EXPECT_FALSE(DecryptButton()->isDefault());
    EXPECT_FALSE(DecryptButton()->autoDefault());
    EXPECT_TRUE(PathField()->isReadOnly());
    EXPECT_TRUE(PathField()->BrowseButton()->isVisible());
    EXPECT_EQ(PasswordField()->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(ShowPasswordBox()->isVisible());

    const Qt::WindowFlags flags = dlg.windowFlags();
    EXPECT_EQ(dlg.windowType(), Qt::Window);
    EXPECT_TRUE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
}

// The rectangles are in dialog units and go through MapDialogRect(), so the test holds for any
// font size. The check box is expected to have its place and text even while it is hidden.
TEST_F(QuarnDlgTest, ControlsSitWhereTheTemplatePutsThem) {
    struct Row {
        int id;
        const char* text;
        QRect dialogUnits;
        bool visible;
    };
    const Row rows[] = {
        {IDC_EBW_ENCRYPT, "", {51, 21, 247, 14}, true},
        {IDC_EDIT_PASSWORD, "", {51, 49, 188, 14}, true},
        {IDC_BTN_DECRYPT, "解密(&D)", {248, 49, 50, 14}, true},
        {IDC_CHK_SHOW_PASSWORD, "显示密码", {52, 71, 48, 10}, false},
        {IDC_STATIC, "密钥包：", {7, 24, 34, 8}, true},
        {IDC_STATIC, "密码：", {16, 52, 25, 8}, true},
        {IDC_STATIC_STATUS, "请选择数据文件包", {49, 93, 247, 87}, true},
    };
    for (const Row& row : rows) {
        const QString text = QString::fromUtf8(row.text);
        // The two labels share IDC_STATIC, so the id cannot tell them apart; they are found and
        // traced by their text.
        SCOPED_TRACE(row.id == IDC_STATIC ? text.toStdString() : std::to_string(row.id));
        const QWidget* control = row.id == IDC_STATIC ? Label(text) : dlg.GetDlgItem(row.id);
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(TextOf(control), text);
        EXPECT_EQ(control->geometry(), dlg.MapDialogRect(row.dialogUnits));
        EXPECT_EQ(control->isVisible(), row.visible);
    }
}

// A horizontal unit is a quarter of the average letter width and a vertical one an eighth of the
// font height. The rectangle (4, 8, 8, 16) is therefore one letter in, one line down, two letters
// wide and two lines high.
TEST_F(QuarnDlgTest, DialogUnitsFollowTheDialogFont) {
    const QFontMetrics metrics(dlg.font());
    const int letters = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // The average width of the 52 letters, rounded to the nearest pixel in whole numbers. A total
    // advance of 390 gives 390 / 26 = 15 and (15 + 1) / 2 = 8, where the true average is 7.5; a
    // total of 364 gives 14 and then 7.
    const int cx = (letters / 26 + 1) / 2;
    const int cy = metrics.height();

    EXPECT_EQ(dlg.MapDialogRect(QRect(4, 8, 8, 16)), QRect(cx, cy, 2 * cx, 2 * cy));
    EXPECT_EQ(dlg.size(), dlg.MapDialogRect(QRect(0, 0, 323, 200)).size());
    // 323 is not a multiple of 4, so the width may fall between pixels. With a letter width of 7
    // it is 565.25, and one pixel of tolerance leaves the rounding open.
    EXPECT_NEAR(dlg.width(), 323 * cx / 4, 1);
    EXPECT_NEAR(dlg.height(), 200 * cy / 8, 1);
}

// Starts from the path field, which has the focus on opening, and four Tabs come round to it
// again. The hidden check box takes no focus and is passed over.
TEST_F(QuarnDlgTest, TabVisitsPathBrowsePasswordAndButtonInTurn) {
    const std::vector<QWidget*> expected = {PathField()->BrowseButton(), PasswordField(),
                                            DecryptButton(), PathField()};
    for (QWidget* next : expected) {
        // The key goes to whatever holds the focus now, so each step starts where the last one
        // ended.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), next);
    }
}

// The password is what comes next: the keyboard goes there once the Open dialog has closed.
TEST_F(QuarnDlgTest, ChoosingAPackageClearsTheStatusLogsThePathAndFocusesThePassword) {
    // An old success message in its own colour, so that the empty text and normal colour below can
    // only come from the choice of a package.
    ShowStatus(QStringLiteral("解密完成"), dlg.m_crSuccess);
    const QString path = QStringLiteral("/home/用户/备份 2024/站点.qn");
    // Made before the browse, so that the line logged while the path changes is caught.
    quarn::testsupport::LogCapture log;

    Browse(path);

    EXPECT_EQ(PathField()->text(), path);
    EXPECT_EQ(Status()->text(), QString());
    EXPECT_EQ(dlg.m_crStatus, dlg.m_crNormal);
    EXPECT_EQ(QApplication::focusWidget(), PasswordField());
    const std::vector<std::string> lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("quarndlg.cpp:"), std::string::npos) << lines[0];
    // The log line carries the name of the function that wrote it, so renaming that handler, or
    // logging from another one, fails here.
    EXPECT_NE(lines[0].find(":CQuarnDlg::OnChangeEbwEncrypt():INFO:Chose package file: " +
                            path.toStdString() + "\n"),
              std::string::npos)
        << lines[0];

    ASSERT_EQ(openDialogCalls.size(), 1u);
    EXPECT_EQ(openDialogCalls[0].filter,
              QStringLiteral("数据包文件(*.qn) (*.qn);;所有文件(*.*) (*)"));
    EXPECT_EQ(openDialogCalls[0].initialFile, QString());
}

TEST_F(QuarnDlgTest, KeyboardOpensTheBrowseDialogFromThePathField) {
    for (auto [key, modifiers] :
         {std::pair{Qt::Key_Down, Qt::AltModifier}, std::pair{Qt::Key_F4, Qt::NoModifier}}) {
        openDialogCalls.clear();
        // The key's number makes the path differ between the two rounds, so the path left by the
        // first cannot pass for the answer of the second.
        const QString path = QStringLiteral("/data/key%1.qn").arg(key);
        PathField()->SetOpenFileDialog(
            [this, path](QWidget*, const QString& filter, const QString& initialFile) {
                openDialogCalls.push_back({filter, initialFile});
                return std::optional<QString>(path);
            });
        // Needed in the second round, because the first one left the focus in the password field.
        PathField()->setFocus();
        QTest::keyClick(PathField(), key, modifiers);
        EXPECT_EQ(openDialogCalls.size(), 1u);
        EXPECT_EQ(PathField()->text(), path);
        EXPECT_EQ(QApplication::focusWidget(), PasswordField());
    }
}

// The browse button is a button of its own for the keyboard and screen readers, which tells of
// the keys that do the same from the path field.
TEST_F(QuarnDlgTest, TheBrowseButtonIsNamedAndTellsItsKeys) {
    QAccessibleInterface* button =
        QAccessible::queryAccessibleInterface(PathField()->BrowseButton());
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(QAccessible::Name), QStringLiteral("浏览"));
    const QString description = button->text(QAccessible::Description);
    EXPECT_TRUE(description.contains(QStringLiteral("F4"))) << description.toStdString();
    EXPECT_TRUE(description.contains(QStringLiteral("Alt+↓"))) << description.toStdString();

    Browse(QStringLiteral("/data/site.qn"));  // a click leaves no focus on the button
    PathField()->BrowseButton()->setFocus(Qt::TabFocusReason);
    openDialogCalls.clear();
    // This installs the cancelled answer and also clicks once. With the Space press below that
    // makes the two calls expected; the call from the earlier Browse() was cleared away.
    Browse(std::nullopt);
    QTest::keyClick(PathField()->BrowseButton(), Qt::Key_Space);
    EXPECT_EQ(openDialogCalls.size(), 2u) << "Space presses it";
}

// A file dropped on the window is chosen as after a browse; several files or a folder are not.
TEST_F(QuarnDlgTest, DroppingAPackageChoosesIt) {
    // A folder that exists, so it can be told from a file on disk.
    const QString folder = QDir::tempPath();
    const QString package = QStringLiteral("/data/密钥 1.qn");
    struct Case {
        const char* name;
        QList<QUrl> urls;
        bool accepted;
    };
    // The accepted row comes last because the checks after the loop look at the path and the focus
    // it leaves behind.
    const Case cases[] = {
        {"a folder", {QUrl::fromLocalFile(folder)}, false},
        {"two files", {QUrl::fromLocalFile(package), QUrl::fromLocalFile(package)}, false},
        {"a web address", {QUrl(QStringLiteral("https://example.org/site.qn"))}, false},
        {"one package", {QUrl::fromLocalFile(package)}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QMimeData data;
        data.setUrls(c.urls);
        // The events are sent straight to the dialog, with no real drag. They keep only a pointer
        // to the mime data, which therefore has to outlive both. The drop is sent even when the
        // enter was refused, so the drop handler is also run with the payloads that must not be
        // chosen.
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&dlg, &enter);
        EXPECT_EQ(enter.isAccepted(), c.accepted);
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&dlg, &drop);
    }
    EXPECT_EQ(PathField()->text(), package);
    EXPECT_EQ(QApplication::focusWidget(), PasswordField());
    EXPECT_EQ(PasswordField()->text(), QString()) << "nothing dropped into the password";
}

// A path given as bytes keeps them, whatever their encoding, and is shown as well as it can be.
TEST_F(QuarnDlgTest, APackageOpenedByItsBytesKeepsThem) {
    // Not valid UTF-8: the byte 0xe9 would open a longer sequence, but the plain letter t follows
    // it. Decoding such a name to a QString and back can lose bytes, so Path() is compared with
    // the raw bytes and the shown text only with what decodeName() makes of them.
    const QByteArray path("/data/\xe9t\xe9 \xb7\xfe\xce\xf1.qn");
    quarn::testsupport::LogCapture log;

    dlg.OpenPackage(path);

    EXPECT_EQ(PathField()->Path(), path);
    EXPECT_EQ(PathField()->text(), QFile::decodeName(path));
    EXPECT_EQ(QApplication::focusWidget(), PasswordField());
    const std::vector<std::string> lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    // The log must hold the original bytes too, not the decoded text shown in the field.
    EXPECT_NE(lines[0].find("Chose package file: " + path.toStdString() + "\n"), std::string::npos);
}

TEST_F(QuarnDlgTest, BrowsingWithoutANewPathChangesNothing) {
    const QString path = QStringLiteral("/data/site.qn");
    // Chooses the package first, so that both rows start with a path in the field and the focus on
    // the password.
    Browse(path);
    struct Case {
        const char* name;
        std::optional<QString> answer;
    };
    const Case cases[] = {{"same path", path}, {"cancelled", std::nullopt}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set again for each row: an error message that must survive, where a new path would have
        // cleared it.
        ShowStatus(QStringLiteral("密码错误"), dlg.m_crError);
        openDialogCalls.clear();
        quarn::testsupport::LogCapture log;

        Browse(c.answer);

        ASSERT_EQ(openDialogCalls.size(), 1u);
        // With a package chosen, the dialog is asked to open at that path.
        EXPECT_EQ(openDialogCalls[0].initialFile, path);
        EXPECT_EQ(PathField()->text(), path);
        EXPECT_EQ(Status()->text(), QStringLiteral("密码错误"));
        EXPECT_EQ(dlg.m_crStatus, dlg.m_crError);
        EXPECT_TRUE(log.Lines().empty());
        EXPECT_EQ(QApplication::focusWidget(), PasswordField());
    }
}

// Once the Open dialog has closed, the keyboard is where typing is of use: in the password field
// while a package is chosen (the password typed for it is kept, and what is typed next follows
// it), else in the path field, whose keys open the dialog again. However the dialog was opened.
TEST_F(QuarnDlgTest, AfterTheOpenDialogClosesTypingGoesWhereItIsOfUse) {
    const QString package = QStringLiteral("/data/site.qn");
    // One way of opening the dialog. It is run only after the row's answer has been installed, and
    // sets the focus itself where the key needs it.
    struct Way {
        const char* name;
        std::function<void()> open;
    };
    const Way ways[] = {
        {"click", [this] { QTest::mouseClick(PathField()->BrowseButton(), Qt::LeftButton); }},
        {"F4",
         [this] {
             PathField()->setFocus();
             QTest::keyClick(PathField(), Qt::Key_F4);
         }},
        {"Alt+Down",
         [this] {
             PathField()->setFocus();
             QTest::keyClick(PathField(), Qt::Key_Down, Qt::AltModifier);
         }},
        {"Space on the button",
         [this] {
             PathField()->BrowseButton()->setFocus(Qt::TabFocusReason);
             QTest::keyClick(PathField()->BrowseButton(), Qt::Key_Space);
         }},
    };
    struct Case {
        const char* name;
        bool packageChosen;
        std::optional<QString> answer;
    };
    const Case cases[] = {
        {"cancelled with a package chosen", true, std::nullopt},
        {"the same package again", true, package},
        {"cancelled with none chosen", false, std::nullopt},
    };
    // Each way is tried with each case on the same window, twelve rounds in all, so both fields
    // are emptied at the start of a round.
    for (const Way& way : ways) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(way.name) + ", " + c.name);
            PathField()->clear();
            PasswordField()->clear();
            if (c.packageChosen) {
                // Opening the package leaves the focus in the password field, where the first half
                // of the password is then typed as a user would type it.
                dlg.OpenPackage(package.toUtf8());
                QTest::keyClicks(PasswordField(), QStringLiteral("Sekr"));
            }
            PathField()->SetOpenFileDialog(
                [&c](QWidget*, const QString&, const QString&) { return c.answer; });

            way.open();
            // Typed into whatever has the focus. In the password field "Sekr" must become
            // "Sekr3t": had the focus selected the old text, typing would have replaced it and
            // left "3t". The path field is read-only, so there the keys leave it empty.
            QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("3t"));

            if (c.packageChosen) {
                EXPECT_EQ(QApplication::focusWidget(), PasswordField());
                EXPECT_EQ(PasswordField()->text(), QStringLiteral("Sekr3t"));
            } else {
                EXPECT_EQ(QApplication::focusWidget(), PathField());
                EXPECT_EQ(PasswordField()->text(), QString());
            }
            EXPECT_EQ(PathField()->text(), c.packageChosen ? package : QString());
        }
    }
}

TEST_F(QuarnDlgTest, EnterAndEscapeLeaveTheDialogOpen) {
    // QDialog emits finished() when it is accepted or rejected, and Escape rejects a plain
    // QDialog, so a count of 0 shows that neither took place.
    QSignalSpy finished(&dlg, &QDialog::finished);
    struct Case {
        const char* name;
        QWidget* focus;
        Qt::Key key;
        int decryptCommands;
    };
    // Only Enter in the password field gives the command. On the button itself Enter does nothing,
    // as it is neither default nor auto-default; Space presses it instead.
    const Case cases[] = {
        {"Enter in the path field", PathField(), Qt::Key_Return, 0},
        {"keypad Enter in the path field", PathField(), Qt::Key_Enter, 0},
        {"Enter on the button", DecryptButton(), Qt::Key_Return, 0},
        {"Enter in the password field", PasswordField(), Qt::Key_Return, 1},
        {"keypad Enter in the password field", PasswordField(), Qt::Key_Enter, 1},
        {"Escape in the path field", PathField(), Qt::Key_Escape, 0},
        {"Escape in the password field", PasswordField(), Qt::Key_Escape, 0},
        {"Escape on the button", DecryptButton(), Qt::Key_Escape, 0},
        {"Escape to the dialog itself", &dlg, Qt::Key_Escape, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dlg.decryptCommands = 0;
        c.focus->setFocus();

        QTest::keyClick(c.focus, c.key);
        // The command from the password field is posted, so it is counted only after the event
        // loop has run. For the other rows this gives a stray command the chance to show.
        QCoreApplication::processEvents();

        EXPECT_TRUE(dlg.isVisible());
        EXPECT_EQ(finished.count(), 0);
        EXPECT_EQ(dlg.decryptCommands, c.decryptCommands);
    }
}

TEST_F(QuarnDlgTest, EnterInThePasswordFieldIsPostedAndRunsWhileTheButtonIsDisabled) {
    // Shows that the posted command does not go through the button: clicking a disabled button
    // would do nothing, yet the count must still reach 1.
    DecryptButton()->setEnabled(false);
    PasswordField()->setFocus();

    QTest::keyClick(PasswordField(), Qt::Key_Return);
    EXPECT_EQ(dlg.decryptCommands, 0) << "runs once the key has been handled, not inside it";
    QCoreApplication::processEvents();

    EXPECT_EQ(dlg.decryptCommands, 1);
}

TEST_F(QuarnDlgTest, TheButtonIsPressedByClickSpaceAndMnemonicOnlyWhileEnabled) {
    struct Case {
        const char* name;
        bool enabled;
        std::function<void()> press;
        int decryptCommands;
    };
    auto click = [this] { QTest::mouseClick(DecryptButton(), Qt::LeftButton); };
    auto space = [this] {
        DecryptButton()->setFocus();
        QTest::keyClick(DecryptButton(), Qt::Key_Space);
    };
    // Pressed with the focus in the password field, so that a mnemonic wrongly taken as typing
    // would leave a letter there.
    auto altD = [this] {
        PasswordField()->setFocus();
        QTest::keyClick(PasswordField(), Qt::Key_D, Qt::AltModifier);
    };
    const Case cases[] = {
        {"click", true, click, 1},
        {"Space", true, space, 1},
        {"Alt+D", true, altD, 1},
        {"click while disabled", false, click, 0},
        {"Alt+D while disabled", false, altD, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dlg.decryptCommands = 0;
        DecryptButton()->setEnabled(c.enabled);

        c.press();
        // A mnemonic presses the button at once and releases it, clicking, a moment later.
        EXPECT_TRUE(QTest::qWaitFor([&] { return dlg.decryptCommands >= c.decryptCommands; }));

        // The wait above is content with at least the expected number, and returns at once when
        // that is 0. This exact comparison catches a press that ran the command twice.
        EXPECT_EQ(dlg.decryptCommands, c.decryptCommands);
        EXPECT_FALSE(DecryptButton()->isDown());
        EXPECT_EQ(PasswordField()->text(), QString()) << "nothing typed into the password";
    }
}

// The controls sit where the template puts them, so the window keeps its size: neither a smaller
// one that cuts them off nor a larger one with them stuck in a corner.
TEST_F(QuarnDlgTest, TheWindowKeepsItsSizeAndNoControlMoves) {
    // Takes in nested widgets as well, each in its parent's coordinates. The list can be compared
    // as a whole because the tree of children, and so its order, does not change between the two
    // calls.
    auto geometries = [this] {
        std::vector<QRect> all;
        for (const QWidget* child : dlg.findChildren<QWidget*>())
            all.push_back(child->geometry());
        return all;
    };
    const std::vector<QRect> before = geometries();
    const QSize original = dlg.size();
    // Equal minimum and maximum sizes are what fix the window: resize() is held within them, so
    // double and half the size both come out as the original.
    EXPECT_EQ(dlg.minimumSize(), original);
    EXPECT_EQ(dlg.maximumSize(), original);

    for (const QSize size : {original * 2, original / 2}) {
        dlg.resize(size);
        QCoreApplication::processEvents();
        EXPECT_EQ(dlg.size(), original);
        EXPECT_EQ(geometries(), before);
    }
}

// A compositor may maximise the window all the same (Qt's own title bar on Wayland offers the
// button whatever the window says), and one that is maximised must take the size it is given:
// the limits go the moment the state is asked for on the window, as the title bar asks, and the
// window then asks to be restored and comes back to its own size, its controls where they were.
TEST_F(QuarnDlgTest, AMaximisedWindowTakesTheSizeItIsGivenAndComesBackToItsOwn) {
    const QSize original = dlg.size();
    auto geometries = [this] {
        std::vector<QRect> all;
        for (const QWidget* child : dlg.findChildren<QWidget*>())
            all.push_back(child->geometry());
        return all;
    };
    const std::vector<QRect> before = geometries();
    // A widget has a window handle only once its native window exists, which the fixture's show()
    // has seen to.
    ASSERT_NE(dlg.windowHandle(), nullptr);

    dlg.windowHandle()->setWindowStates(Qt::WindowMaximized);

    // Checked without running the event loop first, so the limits must be lifted inside the state
    // change itself. Lifting them later would be too late for a size that comes with the state.
    EXPECT_EQ(dlg.minimumSize(), QSize(0, 0));
    EXPECT_EQ(dlg.maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    // The widget's state, the native window's state and the size limits need not change at the
    // same moment, so all three are waited for together before the final size is checked.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return dlg.windowState() == Qt::WindowNoState &&
               dlg.windowHandle()->windowStates() == Qt::WindowNoState &&
               dlg.minimumSize() == original;
    }));
    EXPECT_EQ(dlg.maximumSize(), original);
    EXPECT_EQ(dlg.size(), original);
    EXPECT_EQ(geometries(), before);
}

// Pixels of `image` inside `rect` within a small distance of `color`.
int PixelsNear(const QImage& image, const QRect& rect, const QColor& color) {
    int count = 0;
    // QRect's bottom() and right() are the last row and column inside it, hence the <= in both
    // loops.
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // The distance is the sum of the differences in the three channels. Against pure red,
            // (250, 10, 9) is 5 + 10 + 9 = 24 away and counts, while (250, 10, 10) is 25 away and
            // does not.
            if (std::abs(pixel.red() - color.red()) + std::abs(pixel.green() - color.green()) +
                    std::abs(pixel.blue() - color.blue()) <=
                24)
                ++count;
        }
    }
    return count;
}

// The status keeps its opening text throughout and only the colour member changes, so what differs
// between the rows is how that text is painted.
TEST_F(QuarnDlgTest, TheStatusTextAloneIsDrawnInTheStatusColour) {
    struct Case {
        const char* name;
        QColor status;
        QColor drawn;
    };
    const Case cases[] = {
        {"error", dlg.m_crError, QColor(255, 0, 0)},
        {"success", dlg.m_crSuccess, QColor(69, 139, 0)},
        {"normal", dlg.m_crNormal, QColor(0, 0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dlg.m_crStatus = c.status;

        // grab() paints the widget anew into an image, so a colour just set is seen without
        // waiting for a repaint.
        const QImage image = dlg.grab().toImage();

        EXPECT_GT(PixelsNear(image, Status()->geometry(), c.drawn), 50);
        // On the default light theme, the strokes of the letters are the colour to the bit.
        int exact = 0;
        for (int y = Status()->geometry().top(); y <= Status()->geometry().bottom(); ++y) {
            for (int x = Status()->geometry().left(); x <= Status()->geometry().right(); ++x)
                exact += image.pixelColor(x, y) == c.drawn ? 1 : 0;
        }
        EXPECT_GT(exact, 100);
        // Looking for stray colour in the labels makes sense only for red and green, as ordinary
        // label text is black as well.
        if (c.drawn != Qt::black) {
            for (const char* label : {"密钥包：", "密码："})
                EXPECT_EQ(PixelsNear(image, Label(QString::fromUtf8(label))->geometry(), c.drawn),
                          0)
                    << label;
        }
    }
}

// The colour of the status's letters, as drawn on `image`: of the colours there, the one that
// stands out most from the window's.
QColor InkOf(const QImage& image, const QColor& window) {
    // Starting from the window's own colour, whose contrast with itself is 1, means that any
    // visible pixel wins. If nothing was drawn the window colour comes back, and the caller's 4.5
    // check fails. Smoothed edges lie between text and window and so lose to the full strokes.
    QColor ink = window;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (ContrastRatio(pixel, window) > ContrastRatio(ink, window)) ink = pixel;
        }
    }
    return ink;
}

// On a dark theme, where black would hardly show, the normal status takes the theme's text
// colour, and red and green are lightened just enough to stand out from the window as text must
// (4.5:1), still red and green.
TEST_F(QuarnDlgTest, OnADarkThemeTheStatusStandsOutFromTheWindow) {
    const QColor window(0x32, 0x32, 0x32);
    const QColor text(0xee, 0xee, 0xec);
    // Changes only the two colours that matter and keeps the rest of the dialog's palette.
    QPalette dark = dlg.palette();
    dark.setColor(QPalette::Window, window);
    dark.setColor(QPalette::WindowText, text);
    dlg.setPalette(dark);
    struct Case {
        const char* name;
        QColor status;
        std::function<bool(const QColor&)> hue;
    };
    // The hue tests ask for a lead of one channel over the other two: a red lightened to (255,
    // 120, 120) leads by 135 and passes, while a grey leads by 0 and fails. The normal status must
    // be the theme's text colour exactly.
    const Case cases[] = {
        {"error", dlg.m_crError,
         [](const QColor& ink) { return ink.red() - std::max(ink.green(), ink.blue()) > 80; }},
        {"success", dlg.m_crSuccess,
         [](const QColor& ink) { return ink.green() - std::max(ink.red(), ink.blue()) > 40; }},
        {"normal", dlg.m_crNormal, [&](const QColor& ink) { return ink == text; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dlg.m_crStatus = c.status;
        // Only the status area is grabbed, so the ink of the labels and the button cannot be
        // mistaken for the status's.
        const QColor ink = InkOf(dlg.grab(Status()->geometry()).toImage(), window);
        EXPECT_GE(ContrastRatio(ink, window), 4.5) << ink.name().toStdString();
        EXPECT_TRUE(c.hue(ink)) << ink.name().toStdString();
        // By the WCAG formula pure red has a contrast of about 3.2 with this window and the green
        // about 3.0, so both must be lightened, and 5.0 bounds how far. The theme's text colour
        // reaches about 11 by itself, so the limit does not apply to it.
        if (c.status != dlg.m_crNormal) {
            EXPECT_LT(ContrastRatio(ink, window), 5.0)
                << "lightened beyond need: " << ink.name().toStdString();
        }
    }
}

// Lowest row of `image` with ink darker than the background, or -1.
int LowestInkRow(const QImage& image) {
    // Scans upwards from the last row, so the first row with ink is the lowest one.
    for (int y = image.height() - 1; y >= 0; --y) {
        for (int x = 0; x < image.width(); ++x) {
            // Grey runs from 0 for black to 255 for white, so faint smoothed edges of 160 and
            // above are not taken for ink.
            if (qGray(image.pixel(x, y)) < 160) return y;
        }
    }
    return -1;
}

// Whatever the desktop's language, the labels are drawn whole: their text, drawn unclipped with
// the label's own font and alignment, ends inside the label.
TEST_F(QuarnDlgTest, LabelsAreTallEnoughForTheTextTheyDraw) {
    // Asks for the font actually found, not the one requested. Its family name must contain "SC",
    // so the test needs such a font installed.
    EXPECT_TRUE(QFontInfo(dlg.font()).family().contains(QStringLiteral("SC")))
        << QFontInfo(dlg.font()).family().toStdString();
    for (const char* text : {"密钥包：", "密码："}) {
        SCOPED_TRACE(text);
        const CStaticCtrl* label = Label(QString::fromUtf8(text));
        ASSERT_NE(label, nullptr);
        // Three times the label's height leaves room for text that runs past its lower edge, which
        // the label itself would cut off. The fill is needed because a new QImage holds undefined
        // pixels.
        QImage unclipped(label->width(), 3 * label->height(), QImage::Format_RGB32);
        unclipped.fill(Qt::white);
        {
            // The block ends the painter before the image is read.
            QPainter painter(&unclipped);
            painter.setFont(label->font());
            painter.setPen(Qt::black);
            painter.drawText(unclipped.rect(), static_cast<int>(label->alignment()), label->text());
        }
        // Ink in row height() or below would be cut off in the real label. A result of -1 means
        // nothing was drawn, which must not pass as text that fits.
        const int lowest = LowestInkRow(unclipped);
        EXPECT_GE(lowest, 0);
        EXPECT_LT(lowest, label->height());
    }
}

// A field takes its name from the label beside it, colon included. The button is named by its own
// text without the mnemonic mark, so "&D" is heard as "D".
TEST_F(QuarnDlgTest, ScreenReadersHearTheFieldsByTheirLabels) {
    const std::pair<QWidget*, const char*> controls[] = {
        {PathField(), "密钥包："},
        {PasswordField(), "密码："},
        {DecryptButton(), "解密(D)"},
    };
    for (const auto& [control, name] : controls) {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control);
        ASSERT_NE(accessible, nullptr);
        EXPECT_EQ(accessible->text(QAccessible::Name), QString::fromUtf8(name));
    }
}

// What reached the accessibility layer's update handler: each event's type and the text it
// carried, if any.
std::vector<std::pair<QAccessible::Event, QString>> g_events;

// Qt takes a plain function as handler, which can capture nothing, so the events go into a global.
// An update event carries both the new and the old text, and the two are joined so that a leak in
// either is found.
void RecordEvent(QAccessibleEvent* event) {
    QString text;
    if (event->type() == QAccessible::TextInserted)
        text = static_cast<QAccessibleTextInsertEvent*>(event)->textInserted();
    else if (event->type() == QAccessible::TextRemoved)
        text = static_cast<QAccessibleTextRemoveEvent*>(event)->textRemoved();
    else if (event->type() == QAccessible::TextUpdated)
        text = static_cast<QAccessibleTextUpdateEvent*>(event)->textInserted() +
               static_cast<QAccessibleTextUpdateEvent*>(event)->textRemoved();
    g_events.emplace_back(event->type(), text);
}

// However the password is typed, pasted, erased or replaced, no event carries any of it; the
// same edits in an ordinary field are still told (the filter hides nothing else).
TEST_F(QuarnDlgTest, NoPasswordCharacterLeavesTheFieldAsAnEvent) {
    // The order matters: the recorder goes in first and the password filter in front of it, so the
    // recorder sees what the filter lets through. The handler that was there before is kept, to be
    // put back on either way out.
    QAccessible::UpdateHandler before = QAccessible::installUpdateHandler(RecordEvent);
    InstallPasswordEventFilter();  // chains the recorder behind itself
    QAccessible::setActive(true);
    // Asking for accessibility need not turn it on. Without it no events would be sent and the
    // checks would prove nothing, so the test is skipped.
    if (!QAccessible::isActive()) {
        QAccessible::installUpdateHandler(before);
        GTEST_SKIP() << "no accessibility layer on this platform";
    }
    // Drops whatever switching accessibility on may have reported, so that only the edits below
    // are examined.
    g_events.clear();

    // Covers typing by key, erasing one character, inserting a whole text as a paste does,
    // deleting a selection, and replacing and clearing from code. These edits report insertions,
    // removals and updates in different ways.
    PasswordField()->setFocus();
    QTest::keyClicks(PasswordField(), QStringLiteral("Sekr3t"));
    QTest::keyClick(PasswordField(), Qt::Key_Backspace);
    PasswordField()->insert(QStringLiteral("密码"));
    PasswordField()->selectAll();
    QTest::keyClick(PasswordField(), Qt::Key_Delete);
    PasswordField()->setText(QStringLiteral("hunter2"));
    PasswordField()->clear();
    // The control case: if the filter swallowed events from every field, or none were recorded at
    // all, the password checks would pass for the wrong reason.
    QLineEdit ordinary(&dlg);
    ordinary.insert(QStringLiteral("visible"));

    // Put back before the checks, so nothing later in the process reaches the recorder.
    QAccessible::installUpdateHandler(before);
    bool ordinaryTold = false;
    for (const auto& [type, text] : g_events) {
        // Typed keys are reported one character at a time, so single characters are looked for as
        // well as a longer piece of the text set at once. None of them occurs in "visible", so the
        // ordinary field cannot trip the check.
        for (const QString& secret : {QStringLiteral("S"), QStringLiteral("t"),
                                      QStringLiteral("密"), QStringLiteral("hunter")})
            EXPECT_FALSE(text.contains(secret)) << type << " " << text.toStdString();
        if (text == QStringLiteral("visible")) ordinaryTold = true;
    }
    EXPECT_TRUE(ordinaryTold);
}

}  // namespace
