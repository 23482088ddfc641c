// The MIME type shipped for key packages: a package is known by its eight magic bytes whatever
// its name, and by its .qn extension; four of the bytes alone are not enough.

#include <gtest/gtest.h>

#include <QMimeDatabase>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/packagemaker.h"
#include "tests/support/tempdir.h"

namespace {

using namespace quarn::testsupport;

constexpr char kPackageType[] = "application/x-quarn-package";

class MimeTypeTest : public ::testing::Test {
protected:
    // A MIME database of the shipped file alone, compiled by the tool that Debian's trigger
    // runs; Qt reads XDG_DATA_DIRS when the database is first used.
    static void SetUpTestSuite() {
        data_ = new TempDir;
        std::filesystem::create_directories(*data_ / "mime/packages");
        std::filesystem::copy_file(QUARN_MIME_XML, *data_ / "mime/packages/quarn.xml");
        std::string compile = "update-mime-database '" + (*data_ / "mime") + "'";
        ASSERT_EQ(std::system(compile.c_str()), 0) << compile;
        ::setenv("XDG_DATA_DIRS", data_->path().c_str(), 1);
    }
    static void TearDownTestSuite() {
        delete data_;
        data_ = nullptr;
    }

    std::string TypeOf(const std::string& name, const std::string& bytes,
                       QMimeDatabase::MatchMode mode) {
        std::string path = files_ / name;
        WriteFile(path, bytes);
        return QMimeDatabase()
            .mimeTypeForFile(QString::fromStdString(path), mode)
            .name()
            .toStdString();
    }

    static TempDir* data_;
    TempDir files_;
};

TempDir* MimeTypeTest::data_ = nullptr;

TEST_F(MimeTypeTest, KnowsPackagesByAllEightMagicBytes) {
    const std::string package = MakePackage("密码", FakeArchive(100));
    std::string nearMiss = package;
    nearMiss[4] = '\1';
    struct Case {
        const char* name;
        std::string bytes;
        bool isPackage;
    };
    const Case cases[] = {
        {"renamed.bin", package, true},
        {"no-extension", package, true},
        {"near-miss.bin", nearMiss, false},
        {"cut-short.bin", package.substr(0, 7), false},
    };
    for (const Case& c : cases) {
        std::string type = TypeOf(c.name, c.bytes, QMimeDatabase::MatchContent);
        EXPECT_EQ(type == kPackageType, c.isPackage) << c.name << ": " << type;
    }
}

TEST_F(MimeTypeTest, KnowsPackagesByTheirExtension) {
    for (const char* name : {"site.qn", "SITE.QN"}) {
        EXPECT_EQ(TypeOf(name, "not yet written", QMimeDatabase::MatchExtension), kPackageType)
            << name;
    }
    EXPECT_NE(TypeOf("site.qn.zip", "PK", QMimeDatabase::MatchExtension), kPackageType);
}

}  // namespace
