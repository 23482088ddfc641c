// The toolkit's real Save and Open dialogs, driven as a person would through their own controls.

#include "ui/savefiledialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <deque>
#include <functional>

#include "tests/support/packagemaker.h"
#include "tests/support/tempdir.h"
#include "tests/ui/qtprint.h"
#include "ui/openfiledialog.h"

using namespace quarn::testsupport;

namespace {

// Acts on the modal windows as they come up: each step looks at the one then on top and, if it
// is the window it expects, gives back what to do with it.
using Action = std::function<void()>;
using Step = std::function<Action(QWidget* modal)>;

class ModalDriver {
public:
    explicit ModalDriver(std::deque<Step> steps) : steps_(std::move(steps)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal == nullptr || steps_.empty()) return;
            if (Action action = steps_.front()(modal)) {
                steps_.pop_front();
                // Outside this timer's call: the action may wait in the next modal window, and
                // the timer must go on firing there.
                QTimer::singleShot(0, action);
            }
        });
        timer_.start(10);
    }
    bool done() const { return steps_.empty(); }

private:
    std::deque<Step> steps_;
    QTimer timer_;
};

Step TypeFileName(const std::string& path) {
    return [path](QWidget* modal) -> Action {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        if (dialog == nullptr) return {};
        QPointer<QLineEdit> name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (name == nullptr) return {};
        return [name, path] {
            name->setText(QFile::decodeName(path.c_str()));
            QTest::keyClick(name, Qt::Key_Return);
        };
    };
}

Step AnswerReplaceQuestion(QMessageBox::StandardButton answer, QString* question = nullptr) {
    return [answer, question](QWidget* modal) -> Action {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (box == nullptr) return {};
        if (question != nullptr) *question = box->text();
        QPointer<QAbstractButton> button = box->button(answer);
        return [button] { button->click(); };
    };
}

// Enter in the file name field, as the dialog proposed it; records the folder it showed.
Step AcceptAsProposed(QString* folder) {
    return [folder](QWidget* modal) -> Action {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        if (dialog == nullptr) return {};
        QPointer<QLineEdit> name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (name == nullptr) return {};
        *folder = dialog->directory().absolutePath();
        return [name] { QTest::keyClick(name, Qt::Key_Return); };
    };
}

Step Cancel() {
    return [](QWidget* modal) -> Action {
        QPointer<QFileDialog> dialog = qobject_cast<QFileDialog*>(modal);
        if (dialog == nullptr) return {};
        return [dialog] { dialog->reject(); };
    };
}

const QString kFilter = ToQtFileFilter(QStringLiteral("归档文件(*.zip)|*.zip|所有文件(*.*)|*.*||"));

class SaveFileDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Before the first dialog: the settings paths are fixed when first used.
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(config.path()));
        WriteFile(dir / "old.zip", "yesterday's archive");
    }

    std::optional<SaveTarget> Run(std::deque<Step> steps, const QString& folder = QString()) {
        ModalDriver driver(std::move(steps));
        auto target = RunSaveFileDialog(nullptr, kFilter, folder, QStringLiteral("site.zip"));
        EXPECT_TRUE(driver.done());
        return target;
    }

    TempDir config;
    TempDir dir;
};

TEST_F(SaveFileDialogTest, ANewNameIsTakenAsTypedWithoutAQuestion) {
    auto target = Run({TypeFileName(dir / "archive")});
    ASSERT_TRUE(target);
    EXPECT_EQ(target->path, QFile::decodeName((dir / "archive").c_str()));
    EXPECT_FALSE(target->replaceConfirmed);
}

TEST_F(SaveFileDialogTest, AnExistingFileIsReplacedOnlyWhenThePersonAgrees) {
    QString question;
    auto target =
        Run({TypeFileName(dir / "old.zip"), AnswerReplaceQuestion(QMessageBox::Yes, &question)});
    ASSERT_TRUE(target);
    EXPECT_EQ(target->path, QFile::decodeName((dir / "old.zip").c_str()));
    EXPECT_TRUE(target->replaceConfirmed);
    EXPECT_TRUE(question.contains(QStringLiteral("old.zip"))) << question.toStdString();

    target = Run({TypeFileName(dir / "old.zip"), AnswerReplaceQuestion(QMessageBox::No), Cancel()});
    EXPECT_FALSE(target);
    EXPECT_EQ(ReadFile(dir / "old.zip"), "yesterday's archive");
}

// Enter alone saves the proposed name in the folder given, not in the working folder.
TEST_F(SaveFileDialogTest, EnterSavesTheProposedNameInTheGivenFolder) {
    QString shown;
    auto target = Run({AcceptAsProposed(&shown)}, QString::fromStdString(dir.path()));
    ASSERT_TRUE(target);
    EXPECT_EQ(shown, QString::fromStdString(dir.path()));
    EXPECT_EQ(target->path, QFile::decodeName((dir / "site.zip").c_str()));
    EXPECT_FALSE(target->replaceConfirmed);
}

// The dialogs remember the folders browsed, which tell where key packages live; the tool keeps
// nothing on disk.
TEST_F(SaveFileDialogTest, BrowsingAndSavingStoreNothing) {
    const std::string package = dir / "site.qn";
    WriteFile(package, "package");
    ModalDriver driver({TypeFileName(package)});
    EXPECT_EQ(RunOpenFileDialog(nullptr, ToQtFileFilter(QStringLiteral("数据包文件(*.qn)|*.qn||")),
                                QString()),
              QFile::decodeName(package.c_str()));
    EXPECT_TRUE(Run({TypeFileName(dir / "site.zip")}));

    EXPECT_EQ(config.Entries(), std::vector<std::string>{});
}

}  // namespace
