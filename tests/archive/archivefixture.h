/*
 * Puts a test's archive where production code would read it: the bytes are wrapped into a package
 * under one fixed password, written to a temporary directory and opened through a decrypted view,
 * which listing then reads from. Open or OpenPackage has to come before List, because view_ is
 * null until then.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "archive/entrylist.h"
#include "package/decryptedview.h"
#include "package/outcome.h"
#include "tests/support/outcomes.h"
#include "tests/support/packagemaker.h"
#include "tests/support/tempdir.h"
#include "tests/support/zipmaker.h"

// A package made from a ZIP archive, opened through a decrypted view.
class ArchiveFixture : public ::testing::Test {
protected:
    static constexpr char kPassword[] = "archive pass";

    quarn::testsupport::TempDir dir_;
    // Built from dir_, so it must stay declared after it: members are initialized in declaration
    // order.
    std::string package_ = dir_ / "site.qn";
    quarn::package::LogFunction log_;
    std::unique_ptr<quarn::package::DecryptedView> view_;

    // Wraps the archive into the package and opens the view on it.
    void Open(const std::string& archive) {
        ASSERT_FALSE(archive.empty()) << "the archive could not be made";
        OpenPackage(quarn::testsupport::MakePackage(kPassword, archive));
    }
    void OpenPackage(const std::string& package) {
        quarn::testsupport::WriteFile(package_, package);
        view_ = std::make_unique<quarn::package::DecryptedView>(kPassword, log_);
        ASSERT_EQ(view_->Open(package_), Outcome::Ok);
    }

    std::vector<quarn::archive::EntryInfo> List() {
        std::vector<quarn::archive::EntryInfo> entries;
        Result listed = quarn::archive::ListEntries(*view_, entries);
        // Not an ASSERT, which can only be used in a function returning void.
        EXPECT_EQ(listed.outcome, Outcome::Ok) << listed.failure.reason;
        return entries;
    }
};
