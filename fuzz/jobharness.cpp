#include "fuzz/jobharness.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "package/decryptjob.h"
#include "tests/support/packagemodel.h"

namespace quarn::fuzz {
namespace {

// One folder per process, in memory where the system has it: the job runs thousands of times a
// second.
class WorkFolder {
public:
    WorkFolder() {
        const char* base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/quarn-fuzz-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        path_ = pattern;
    }
    ~WorkFolder() {
        ::unlink(package().c_str());
        ::unlink(output().c_str());
        ::rmdir(path_.c_str());
    }
    std::string package() const { return path_ + "/p.qn"; }
    std::string output() const { return path_ + "/p.zip"; }

private:
    std::string path_;
};

const WorkFolder& Folder() {
    static WorkFolder folder;
    return folder;
}

void WriteWhole(const std::string& path, std::string_view bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) std::abort();
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written <= 0) std::abort();
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    ::close(fd);
}

bool ReadWhole(const std::string& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream content;
    content << in.rdbuf();
    bytes = content.str();
    return true;
}

[[noreturn]] void Differs(const char* what, int result, int expected) {
    std::fprintf(stderr, "job and model differ: %s (job result %d, model result %d)\n", what,
                 result, expected);
    std::abort();
}

}  // namespace

void RunJobAgainstModel(std::string_view package, std::string_view password, bool verifyOnly) {
    const WorkFolder& folder = Folder();
    WriteWhole(folder.package(), package);

    package::JobDescription job;
    job.packagePath = folder.package();
    job.outputPath = folder.output();
    job.password = password;
    job.verifyOnly = verifyOnly;
    package::Failure failure;
    int result = package::RunDecryptJob(job, package::JobHooks{}, failure);

    testsupport::ModelOutcome model = testsupport::ModelDecrypt(package, password);
    if (result != model.result) Differs("result", result, model.result);
    std::string archive;
    bool written = ReadWhole(folder.output(), archive);
    if (written) ::unlink(folder.output().c_str());
    if (result != DECRYPT_OK || verifyOnly) {
        if (written) Differs("a file at the output path", result, model.result);
        return;
    }
    if (!written) Differs("no archive", result, model.result);
    if (archive != model.archive) Differs("archive bytes", result, model.result);
}

}  // namespace quarn::fuzz
