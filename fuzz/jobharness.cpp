/*
 * Holds one decrypt job to the model's answer. The job reads the package from the scratch folder,
 * while the model is given the same bytes directly; result codes are compared first, then what
 * lies at the output path. Runs share both paths, so they must not overlap.
 */
#include "fuzz/jobharness.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/harnessfiles.h"
#include "package/decryptjob.h"
#include "package/outcome.h"
#include "tests/support/packagemodel.h"

namespace quarn::fuzz {
namespace {

std::string PackagePath() {
    return ScratchFolder() / "p.qn";
}
std::string OutputPath() {
    return ScratchFolder() / "p.zip";
}

[[noreturn]] void Differs(const char* what, int result, int expected) {
    std::fprintf(stderr, "job and model differ: %s (job result %d, model result %d)\n", what,
                 result, expected);
    std::abort();
}

}  // namespace

void RunJobAgainstModel(std::string_view package, std::string_view password, bool verifyOnly) {
    const std::string output = OutputPath();
    WriteWhole(PackagePath(), package);

    package::JobDescription job;
    job.packagePath = PackagePath();
    job.outputPath = output;
    job.password = password;
    job.verifyOnly = verifyOnly;
    const int result = CodeOf(package::RunDecryptJob(job, package::JobHooks{}).outcome);

    testsupport::ModelOutcome model = testsupport::ModelDecrypt(package, password);
    if (result != model.result) Differs("result", result, model.result);
    std::string archive;
    bool written = ReadWhole(output, archive);
    // The file goes before the checks below, so that a later run cannot find this archive and take
    // it for its own.
    if (written) ::unlink(output.c_str());
    // A verify-only job that succeeds must leave no file either.
    if (result != CodeOf(Outcome::Ok) || verifyOnly) {
        if (written) Differs("a file at the output path", result, model.result);
        return;
    }
    if (!written) Differs("no archive", result, model.result);
    if (archive != model.archive) Differs("archive bytes", result, model.result);
}

}  // namespace quarn::fuzz
