/*
 * Checks how a filter string made of name and pattern pairs parted by bars becomes Qt's filter
 * syntax, and that a QFileDialog set up with the result shows the names and the folder asked for.
 * The second test feeds ToQtFileFilter() into ConfigureOpenFileDialog(), the two steps in the
 * order the conversion requires.
 */
#include "ui/openfiledialog.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QFileDialog>

#include "tests/support/tempdir.h"
#include "tests/ui/qtprint.h"

namespace {

TEST(OpenFileDialogTest, FilterPairsBecomeQtFiltersThatKeepTheirNames) {
    struct Case {
        const char* filter;
        const char* expected;
    };
    // Pairs are joined by ";;", and the semicolons between patterns become spaces. "*.*" turns
    // into "*", which also matches names without a dot. One closing bar, two or none give the same
    // result.
    const Case cases[] = {
        {"数据包文件(*.qn)|*.qn|所有文件(*.*)|*.*||", "数据包文件(*.qn) (*.qn);;所有文件(*.*) (*)"},
        {"Images|*.png;*.jpg||", "Images (*.png *.jpg)"},
        {"Text|*.txt|", "Text (*.txt)"},
        {"Text|*.txt", "Text (*.txt)"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        EXPECT_EQ(ToQtFileFilter(QString::fromUtf8(c.filter)), QString::fromUtf8(c.expected));
    }
}

TEST(OpenFileDialogTest, DialogShowsTheFilterNamesAsWrittenAndOpensAtTheInitialFile) {
    quarn::testsupport::TempDir dir;
    QFileDialog dialog;
    // The combo box looked up below exists only in Qt's own dialog; a native one has no such child
    // widget.
    dialog.setOption(QFileDialog::DontUseNativeDialog);

    ConfigureOpenFileDialog(
        dialog, ToQtFileFilter(QStringLiteral("数据包文件(*.qn)|*.qn|所有文件(*.*)|*.*||")),
        QString::fromStdString(dir / "site.qn"));

    // The name is the one Qt gives the file type box inside QFileDialog, so this lookup depends on
    // Qt's internals.
    auto* types = dialog.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
    ASSERT_NE(types, nullptr);
    QStringList shown;
    for (int i = 0; i < types->count(); ++i)
        shown << types->itemText(i);
    EXPECT_EQ(shown,
              QStringList({QStringLiteral("数据包文件(*.qn)"), QStringLiteral("所有文件(*.*)")}));
    EXPECT_EQ(dialog.directory().absolutePath(), QString::fromStdString(dir.path()));
    EXPECT_EQ(dialog.fileMode(), QFileDialog::ExistingFile);
    EXPECT_EQ(dialog.acceptMode(), QFileDialog::AcceptOpen);
}

}  // namespace
