#include "archive/extractor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "archive/entrydata.h"
#include "archive/entryselection.h"
#include "archive/extractionplan.h"
#include "archive/folderwalker.h"
#include "log/writelog.h"
#include "package/outcome.h"
#include "platform/casefolding.h"
#include "platform/leftovers.h"
#include "platform/outputbatch.h"
#include "platform/workqueue.h"

namespace quarn::archive {
namespace {

using platform::FileError;
using platform::UniqueFd;
using Folder = std::shared_ptr<const UniqueFd>;

constexpr unsigned kFileModeLimit = 0600;
constexpr mode_t kFolderMode = 0700;
// A file this large goes to disk as soon as it is written, while the others are: the batch's
// sync then has less to wait for. Smaller ones are left for the sync to write together.
constexpr std::uint64_t kWorthWritingBack = 64 * 1024;

std::string Join(const PathComponents& components, std::size_t count) {
    std::string path;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) path += '/';
        path += components[i];
    }
    return path;
}

// The folder itself, or the nearest folder above it that exists, whose file system a folder
// made there would be on; `path` becomes its path.
UniqueFd OpenNearestFolder(std::string& path) {
    for (int hops = 0; hops < 256 && !path.empty(); ++hops) {
        UniqueFd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (folder) return folder;
        const std::size_t slash = path.find_last_of('/');
        if (slash == std::string::npos) {
            path.assign(1, '.');
        } else {
            path.resize(slash == 0 ? 1 : slash);
        }
    }
    return UniqueFd();
}

// The longest name the file system of `path` takes.
long NameMaxFor(std::string path) {
    UniqueFd folder = OpenNearestFolder(path);
    const long limit = folder ? ::fpathconf(folder.get(), _PC_NAME_MAX) : -1;
    return limit > 0 ? limit : NAME_MAX;
}

class Extraction {
public:
    Extraction(package::DecryptedView& view, const ExtractOptions& options, ExtractSummary& summary,
               package::Failure& failure)
        : view_(view), options_(options), summary_(summary), failure_(failure) {}

    Outcome Run(const std::vector<EntryInfo>& entries);

private:
    Outcome CheckShapeWhereCaseFolds();
    Outcome CheckNameLengths();
    Outcome CheckNothingInTheWay();
    Outcome CheckPlace(FolderWalker& walker, const PlannedEntry& placement);
    void RemoveLeftovers(bool planned);
    Outcome OpenRoot();
    Outcome ExtractAll(platform::OutputBatch& batch);
    Outcome ExtractInOrder(platform::OutputBatch& batch);
    // false when no second view could be had: the caller extracts on its own thread.
    bool ExtractOnWorkers(platform::OutputBatch& batch, Outcome& result);
    // The planned entry read (and, for a file, written to an output not yet in place) on
    // whichever thread runs it; `failure` is that thread's own. For a folder's entry, `folder`
    // becomes its path, which the caller keeps once the entries before it are in place.
    Outcome ExtractEntry(ListedEntryReader& reader, std::size_t index,
                         std::unique_ptr<platform::AtomicOutputFile>& output, std::string& folder,
                         package::Failure& failure);
    Outcome ExtractFile(ListedEntryReader& reader, std::size_t index,
                        std::unique_ptr<platform::AtomicOutputFile>& output,
                        package::Failure& failure);
    // Where the planned entry stands in the listing.
    std::size_t IndexOf(const PlannedEntry& placement) const {
        return static_cast<std::size_t>(placement.entry - entries_->data());
    }
    Outcome OpenFolder(const PlannedEntry& placement, std::size_t depth, Folder& folder,
                       package::Failure& failure);
    Outcome HandOver(platform::OutputBatch& batch);
    Outcome Conclude(Outcome result, platform::OutputBatch& batch);
    Outcome BatchFailed(const platform::BatchFailure& failed);
    Outcome Exists(const PlannedEntry& placement, const char* how) {
        return Exists(placement, how, failure_);
    }
    Outcome Exists(const PlannedEntry& placement, const char* how, package::Failure& failure) const;
    // A file step below the directory failed: the entry it was for (if any) and why, in the
    // words of `step` ("Couldn't ...: ") when given.
    Outcome FileFailure(const PlannedEntry* placement, const FileError& error,
                        const std::string& step = {}) {
        return FileFailureIn(failure_, placement, error, step);
    }
    static Outcome FileFailureIn(package::Failure& failure, const PlannedEntry* placement,
                                 const FileError& error, const std::string& step = {});
    void RemoveFoldersMadeForNothing();

    package::DecryptedView& view_;
    const ExtractOptions& options_;
    ExtractSummary& summary_;
    package::Failure& failure_;
    ExtractionPlan plan_;
    const std::vector<EntryInfo>* entries_ = nullptr;
    Folder root_;
    std::unique_ptr<FolderWalker> walker_;
    // The walker is shared by the workers, one at a time.
    std::mutex walking_;
    bool createdRoot_ = false;
    bool packageChanged_ = false;
    // Paths of the folders the archive itself holds, once made or found.
    std::set<std::string> folderEntries_;
};

// The folder `path` is in, for a message about making `path`.
std::string ParentOf(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

Outcome Extraction::Run(const std::vector<EntryInfo>& entries) {
    entries_ = &entries;
    std::vector<bool> chosen;
    if (!options_.patterns.empty()) {
        if (Outcome selected = SelectEntries(entries, options_.patterns, chosen, failure_);
            selected != Outcome::Ok) {
            RemoveLeftovers(false);
            return selected;
        }
    }
    // Everything that can refuse the archive is known before anything is written.
    const Outcome planned =
        PlanExtraction(entries, plan_, failure_, chosen.empty() ? nullptr : &chosen);
    RemoveLeftovers(planned == Outcome::Ok);
    if (planned != Outcome::Ok) return planned;
    if (Outcome result = CheckShapeWhereCaseFolds(); result != Outcome::Ok) return result;
    if (Outcome result = CheckNameLengths(); result != Outcome::Ok) return result;
    if (Outcome result = CheckNothingInTheWay(); result != Outcome::Ok) return result;
    if (Outcome result = OpenRoot(); result != Outcome::Ok) return result;
    Outcome result = Outcome::Ok;
    {
        platform::OutputBatch batch(platform::BatchLimitsForThisProcess());
        result = Conclude(ExtractAll(batch), batch);
    }
    summary_.directories = walker_->created();
    if (result != Outcome::Ok) RemoveFoldersMadeForNothing();
    return result;
}

// A failed or stopped run leaves no folder it made that nothing came into, the directory itself
// among them; the folders the archive holds stay, as its files do.
void Extraction::RemoveFoldersMadeForNothing() {
    summary_.directories -= walker_->RemoveEmptyCreated(folderEntries_);
    if (createdRoot_) ::rmdir(options_.directory.c_str());
}

// Names that differ only in case are one file where the folder folds case: one would silently
// replace the other. The file system is asked only when the archive has such names.
Outcome Extraction::CheckShapeWhereCaseFolds() {
    if (plan_.caseClash.ok()) return Outcome::Ok;
    std::string folderPath = options_.directory;
    UniqueFd folder = OpenNearestFolder(folderPath);
    FileError error;
    bool folds = false;
    if (!folder) {
        platform::FailWith(error, options_.directory, errno);
        return FileFailure(nullptr, error);
    }
    if (!platform::FolderFoldsCase(folder.get(), folderPath, folds, error)) {
        return FileFailure(nullptr, error);
    }
    if (!folds) return Outcome::Ok;
    failure_.entry = plan_.caseClash.failure.entry;
    failure_.reason = plan_.caseClash.failure.reason +
                      " (in letters of another case, which the file system of " + folderPath +
                      " does not tell apart)";
    return plan_.caseClash.outcome;
}

Outcome Extraction::CheckNameLengths() {
    return archive::CheckNameLengths(plan_, NameMaxFor(options_.directory), failure_);
}

// Without replace, a file already at any entry's place stops the extraction before anything
// is written; with it, only a file may be replaced, and only by a file. The final step works
// the same way, for a file that appears meanwhile.
Outcome Extraction::CheckNothingInTheWay() {
    UniqueFd root(::open(options_.directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root) {
        if (errno == ENOENT) return Outcome::Ok;  // all is new
        FileError error;
        platform::FailWith(error, options_.directory, errno);
        return FileFailure(nullptr, error);
    }
    FolderWalker walker(std::make_shared<const UniqueFd>(std::move(root)), options_.directory);
    for (const PlannedEntry& placement : plan_.entries) {
        if (Outcome result = CheckPlace(walker, placement); result != Outcome::Ok) return result;
    }
    return Outcome::Ok;
}

// What killed runs left in the folders this archive writes into may hold decrypted keys: it goes
// whatever this run then decides, a refusal included. The root is swept even for an archive
// refused as unsafe, whose own paths are not walked.
void Extraction::RemoveLeftovers(bool planned) {
    UniqueFd root(::open(options_.directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root) return;
    FolderWalker walker(std::make_shared<const UniqueFd>(std::move(root)), options_.directory);
    walker.OnExistingFolder([](int folder, const std::string& shownPath) {
        platform::RemoveLeftovers(folder, shownPath);
    });
    walker.VisitRoot();
    if (!planned) return;
    for (const PlannedEntry& placement : plan_.entries) {
        if (placement.entry->type != EntryType::kFile) continue;
        Folder folder;
        std::size_t failedAt = 0;
        FileError error;
        const PathComponents path = plan_.ComponentsOf(placement);
        // What cannot be entered holds nothing of ours.
        (void)walker.Open(path, path.size() - 1, false, folder, failedAt, error);
    }
}

Outcome Extraction::CheckPlace(FolderWalker& walker, const PlannedEntry& placement) {
    const PathComponents path = plan_.ComponentsOf(placement);
    const std::size_t depth = path.size();
    if (depth == 0) return Outcome::Ok;
    Folder folder;
    std::size_t failedAt = 0;
    FileError error;
    switch (walker.Open(path, depth - 1, false, folder, failedAt, error)) {
        case FolderWalker::Step::kOpen:
            break;
        case FolderWalker::Step::kMissing:
            return Outcome::Ok;  // its folder is new, so is the entry
        case FolderWalker::Step::kLink:
            return Refuse(*placement.entry, "a symbolic link stands in its path", failure_);
        case FolderWalker::Step::kNotFolder:
            failure_.entry = PrintableName(*placement.entry);
            failure_.reason = walker.PathOf(path, failedAt) + " is in the way";
            return Outcome::OutputExists;
        case FolderWalker::Step::kFailed:
            return FileFailure(&placement, error);
    }
    struct stat info {};
    const std::string name(path.back());
    if (::fstatat(folder->get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return Outcome::Ok;
    }
    if (placement.entry->type == EntryType::kDirectory) {
        if (S_ISDIR(info.st_mode)) return Outcome::Ok;
        if (S_ISLNK(info.st_mode)) {
            return Refuse(*placement.entry, "a symbolic link stands in its place", failure_);
        }
        return Exists(placement, " is in the way");
    }
    // A link is replaced itself, never followed.
    const bool replaceable = S_ISREG(info.st_mode) || S_ISLNK(info.st_mode);
    if (!replaceable) return Exists(placement, " is in the way");
    return options_.replace ? Outcome::Ok : Exists(placement, " exists; use --force");
}

Outcome Extraction::Exists(const PlannedEntry& placement, const char* how,
                           package::Failure& failure) const {
    failure.entry = PrintableName(*placement.entry);
    const PathComponents path = plan_.ComponentsOf(placement);
    failure.reason = options_.directory + "/" + Join(path, path.size()) + how;
    return Outcome::OutputExists;
}

Outcome Extraction::OpenRoot() {
    const char* path = options_.directory.c_str();
    FileError error;
    if (::mkdir(path, kFolderMode) == 0) {
        createdRoot_ = true;
    } else if (const int code = errno; code != EEXIST) {
        // A missing or closed folder above it is what failed, not the folder to be made.
        if (code == ENOENT || code == EACCES || code == EPERM) {
            platform::FailWith(error, ParentOf(options_.directory), code);
            error.folder = true;
        } else {
            platform::FailWith(error, options_.directory, code);
        }
        return FileFailure(nullptr, error, "Couldn't create folder " + options_.directory + ": ");
    }
    UniqueFd root(::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root) {
        platform::FailWith(error, options_.directory, errno);
        return FileFailure(nullptr, error);
    }
    if (createdRoot_) ::fchmod(root.get(), kFolderMode);  // whatever the umask
    root_ = std::make_shared<const UniqueFd>(std::move(root));
    walker_ = std::make_unique<FolderWalker>(root_, options_.directory);
    return Outcome::Ok;
}

Outcome Extraction::ExtractAll(platform::OutputBatch& batch) {
    Outcome result = Outcome::Ok;
    if (options_.threads > 1 && plan_.entries.size() > 1 && ExtractOnWorkers(batch, result)) {
        return result;
    }
    return ExtractInOrder(batch);
}

// A file that cannot be read (a method the reader lacks) is passed over, as unzip and bsdtar
// pass it: the others are still extracted, and damage behind it is what check would say of the
// archive, so it is the outcome rather than the file passed over.
Outcome Extraction::ExtractInOrder(platform::OutputBatch& batch) {
    ListedEntryReader reader(view_, *entries_);
    Outcome passedOver = Outcome::Ok;
    package::Failure passedOverFailure;
    for (std::size_t i = 0; i < plan_.entries.size(); ++i) {
        // A stop between entries, as the view stops reads between buffers.
        if (view_.cancelled()) return Outcome::Cancelled;
        std::unique_ptr<platform::AtomicOutputFile> output;
        std::string folder;
        Outcome result = ExtractEntry(reader, i, output, folder, failure_);
        if (CannotBeRead(result)) {
            if (passedOver == Outcome::Ok) {
                passedOver = result;
                passedOverFailure = failure_;
            }
            failure_ = package::Failure{};
            continue;
        }
        if (result != Outcome::Ok) return result;
        if (output) batch.Add(std::move(output), i);
        if (!folder.empty()) folderEntries_.insert(std::move(folder));
        if (batch.full()) {
            if (Outcome handed = HandOver(batch); handed != Outcome::Ok) return handed;
        }
    }
    if (passedOver != Outcome::Ok) failure_ = std::move(passedOverFailure);
    return passedOver;
}

namespace {

// What came of a stretch of the plan that one worker read and wrote in order.
struct Stretch {
    // Complete outputs, not yet in place, with their place in the plan.
    std::vector<std::pair<std::size_t, std::unique_ptr<platform::AtomicOutputFile>>> outputs;
    // The folders of the archive's own entries, made or found.
    std::vector<std::string> folders;
    Outcome passedOver = Outcome::Ok;  // the first file of the stretch that could not be read
    package::Failure passedOverFailure;
    Outcome outcome = Outcome::Ok;  // what ended the stretch before its end
    package::Failure failure;
};

// Stretches of a few MiB or a few dozen files: enough that a worker reads its small entries
// through one window and mostly stays in one folder, few enough that the outputs held in
// flight (their descriptors) stay well within the batch's share of the process's limit.
constexpr std::uint64_t kStretchBytes = 4 << 20;
constexpr std::size_t kStretchEntries = 64;
// Stretches handed out past the first one not yet put in place, per worker.
constexpr std::size_t kStretchesAheadPerWorker = 2;

// Where each stretch begins in the plan, and the plan's end after the last.
std::vector<std::size_t> CutIntoStretches(const ExtractionPlan& plan, std::size_t mostEntries) {
    std::vector<std::size_t> starts;
    std::uint64_t bytes = 0;
    for (std::size_t i = 0; i < plan.entries.size(); ++i) {
        if (starts.empty() || bytes >= kStretchBytes || i - starts.back() >= mostEntries) {
            starts.push_back(i);
            bytes = 0;
        }
        bytes += plan.entries[i].entry->data.compressedSize;
    }
    starts.push_back(plan.entries.size());
    return starts;
}

}  // namespace

// The workers take stretches of the plan in order through the one work queue, each reading
// from a view of its own and writing its files as it reads them; this thread puts the files in
// place in the plan's order. The first fault in the plan's order ends the extraction, with
// every file before it in place and none after it, as on one thread.
bool Extraction::ExtractOnWorkers(platform::OutputBatch& batch, Outcome& result) {
    std::vector<std::unique_ptr<package::DecryptedView>> views;
    for (std::size_t i = 0; i < options_.threads; ++i) {
        auto twin = std::make_unique<package::DecryptedView>(view_.password(), nullptr);
        if (view_.OpenTwin(*twin) != Outcome::Ok) break;
        views.push_back(std::move(twin));
    }
    if (views.empty()) return false;
    const std::size_t ahead = kStretchesAheadPerWorker * views.size();
    const platform::BatchLimits limits = platform::BatchLimitsForThisProcess();
    const std::vector<std::size_t> starts = CutIntoStretches(
        plan_, std::clamp<std::size_t>(limits.files / (2 * ahead), 1, kStretchEntries));
    const std::size_t count = starts.size() - 1;
    // No more than `ahead` stretches are in flight, so their results take turns in as many
    // slots, whatever the size of the archive.
    std::vector<Stretch> slots(ahead);
    platform::WorkQueue queue(count, ahead);
    const auto work = [&](std::size_t worker) {
        package::DecryptedView& view = *views[worker];
        ListedEntryReader reader(view, *entries_);
        platform::WorkQueue::Worker taker(queue);
        while (std::optional<std::size_t> item = taker.Next()) {
            Stretch& stretch = slots[*item % ahead];
            reader.ReadOnly(IndexOf(plan_.entries[starts[*item]]),
                            IndexOf(plan_.entries[starts[*item + 1] - 1]) + 1);
            for (std::size_t i = starts[*item]; i < starts[*item + 1]; ++i) {
                if (taker.stop().load(std::memory_order_relaxed)) break;
                if (view.cancelled()) {
                    stretch.outcome = Outcome::Cancelled;
                    break;
                }
                std::unique_ptr<platform::AtomicOutputFile> output;
                std::string folder;
                const Outcome read = ExtractEntry(reader, i, output, folder, stretch.failure);
                if (CannotBeRead(read)) {
                    if (stretch.passedOver == Outcome::Ok) {
                        stretch.passedOver = read;
                        stretch.passedOverFailure = stretch.failure;
                    }
                    stretch.failure = package::Failure{};
                } else if (read != Outcome::Ok) {
                    stretch.outcome = read;
                    break;
                } else if (output) {
                    stretch.outputs.emplace_back(i, std::move(output));
                } else if (!folder.empty()) {
                    stretch.folders.push_back(std::move(folder));
                }
            }
            if (stretch.outcome != Outcome::Ok) taker.Failed();
        }
    };
    Outcome passedOver = Outcome::Ok;
    package::Failure passedOverFailure;
    result = Outcome::Ok;
    {
        platform::WorkerThreads workers(views.size(), work);
        if (workers.started() == 0) return false;
        for (std::size_t s = 0; s < count && result == Outcome::Ok; ++s) {
            if (!queue.WaitFor(s)) {
                result = Outcome::Cancelled;
                break;
            }
            Stretch& stretch = slots[s % ahead];
            for (auto& [index, output] : stretch.outputs) {
                batch.Add(std::move(output), index);
                if (batch.full()) {
                    result = HandOver(batch);
                    if (result != Outcome::Ok) break;
                }
            }
            if (result != Outcome::Ok) break;
            // A folder made by a stretch after the fault holds nothing and goes with the rest.
            folderEntries_.insert(stretch.folders.begin(), stretch.folders.end());
            if (passedOver == Outcome::Ok && stretch.passedOver != Outcome::Ok) {
                passedOver = stretch.passedOver;
                passedOverFailure = std::move(stretch.passedOverFailure);
            }
            if (stretch.outcome != Outcome::Ok) {
                failure_ = std::move(stretch.failure);
                result = stretch.outcome;
                break;
            }
            stretch = Stretch{};  // for the stretch that takes its slot
            queue.Release(s);
        }
        // Nothing more is wanted; the workers end with the entry each is on.
        queue.StopAll();
    }
    if (result == Outcome::Ok && passedOver != Outcome::Ok) {
        failure_ = std::move(passedOverFailure);
        result = passedOver;
    }
    return true;
}

Outcome Extraction::ExtractEntry(ListedEntryReader& reader, std::size_t index,
                                 std::unique_ptr<platform::AtomicOutputFile>& output,
                                 std::string& folderPath, package::Failure& failure) {
    const PlannedEntry& placement = plan_.entries[index];
    if (placement.entry->type == EntryType::kFile) {
        return ExtractFile(reader, index, output, failure);
    }
    // A folder's entry is read like any other, so that extraction finds the damage check finds
    // (a folder that declares bytes it does not have).
    const DataSink discard = [](const void*, std::size_t) { return Outcome::Ok; };
    if (Outcome result = reader.Read(IndexOf(placement), discard, failure); result != Outcome::Ok) {
        return result;
    }
    Folder folder;
    const PathComponents path = plan_.ComponentsOf(placement);
    if (Outcome result = OpenFolder(placement, path.size(), folder, failure);
        result != Outcome::Ok) {
        return result;
    }
    folderPath = walker_->PathOf(path, path.size());
    return Outcome::Ok;
}

Outcome Extraction::ExtractFile(ListedEntryReader& reader, std::size_t index,
                                std::unique_ptr<platform::AtomicOutputFile>& output,
                                package::Failure& failure) {
    const PlannedEntry& placement = plan_.entries[index];
    const EntryInfo& entry = *placement.entry;
    const PathComponents path = plan_.ComponentsOf(placement);
    const std::size_t depth = path.size();
    Folder folder;
    if (Outcome result = OpenFolder(placement, depth - 1, folder, failure); result != Outcome::Ok) {
        return result;
    }
    auto file = std::make_unique<platform::AtomicOutputFile>();
    FileError error;
    const auto existing =
        options_.replace ? platform::ExistingTarget::kReplace : platform::ExistingTarget::kKeep;
    // Every temporary is listed in the directory's record: a sweep of the directory alone, before
    // the next run decides anything, finds whatever a killed one left below it.
    platform::RecordPlace record{root_, depth > 1 ? Join(path, depth - 1) + "/" : std::string()};
    if (!file->OpenIn(folder, std::string(path.back()), walker_->PathOf(path, depth), existing,
                      error, std::move(record))) {
        if (error.code == EEXIST && !options_.replace) {
            return Exists(placement, " exists; use --force", failure);
        }
        return FileFailureIn(failure, &placement, error);
    }
    const DataSink toFile = [&](const void* data, std::size_t size) {
        return file->Write(data, size, error) ? Outcome::Ok
                                              : FileFailureIn(failure, &placement, error);
    };
    if (Outcome result = reader.Read(IndexOf(placement), toFile, failure); result != Outcome::Ok) {
        return result;
    }
    if (file->size() >= kWorthWritingBack) file->StartWritingBack();
    if (!file->SetAttributes(entry.mode & kFileModeLimit, entry.mtimeKnown ? &entry.mtime : nullptr,
                             error)) {
        QUARN_LOG(Warning, "The file keeps the time it was written: %s", error.Describe().c_str());
    }
    output = std::move(file);
    return Outcome::Ok;
}

// Folders are walked again for each entry that needs them, never through a symbolic link: one
// that appears while we write stops the extraction there.
Outcome Extraction::OpenFolder(const PlannedEntry& placement, std::size_t depth, Folder& folder,
                               package::Failure& failure) {
    const PathComponents components = plan_.ComponentsOf(placement);
    std::size_t failedAt = 0;
    FileError error;
    FolderWalker::Step step;
    {
        std::lock_guard lock(walking_);
        step = walker_->Open(components, depth, true, folder, failedAt, error);
    }
    switch (step) {
        case FolderWalker::Step::kOpen:
            return Outcome::Ok;
        case FolderWalker::Step::kLink: {
            const std::string path = walker_->PathOf(components, failedAt);
            platform::FailWith(error, path, ELOOP);
            failure.entry = PrintableName(*placement.entry);
            failure.SetFileStep(path +
                                    " was replaced by a symbolic link during extraction; nothing "
                                    "was written through it",
                                error);
            failure.writingOutput = true;
            return Outcome::OpenFailed;
        }
        case FolderWalker::Step::kNotFolder:
            platform::FailWith(error, walker_->PathOf(components, failedAt), EEXIST);
            return FileFailureIn(failure, &placement, error);
        case FolderWalker::Step::kMissing:
        case FolderWalker::Step::kFailed:
            break;
    }
    return FileFailureIn(failure, &placement, error);
}

// The files of a batch were read from the package as it was when opened, or they are never put
// in place: a package that changed meanwhile may have given them a mix of two versions.
Outcome Extraction::HandOver(platform::OutputBatch& batch) {
    if (Outcome result = view_.CheckUnchanged(); result != Outcome::Ok) {
        batch.Drop();
        packageChanged_ = true;
        failure_ = view_.failure();
        return result;
    }
    platform::BatchFailure failed;
    return batch.Submit(failed) ? Outcome::Ok : BatchFailed(failed);
}

// Whatever ended the extraction, the files completed before it are put in place, unless the
// package changed; a failure to place an earlier file is the one to tell.
Outcome Extraction::Conclude(Outcome result, platform::OutputBatch& batch) {
    if (!packageChanged_) {
        const package::Failure first = failure_;
        if (Outcome handed = HandOver(batch); handed != Outcome::Ok) {
            result = handed;
        } else {
            failure_ = first;
        }
    }
    platform::BatchFailure failed;
    const bool finished = batch.Finish(failed);
    summary_.files = batch.placed();
    if (!finished && !packageChanged_) return BatchFailed(failed);
    return result;
}

Outcome Extraction::BatchFailed(const platform::BatchFailure& failed) {
    const PlannedEntry& placement = plan_.entries[failed.tag];
    if (failed.error.code == EEXIST && !options_.replace) {
        return Exists(placement, " exists; use --force");
    }
    return FileFailure(&placement, failed.error);
}

Outcome Extraction::FileFailureIn(package::Failure& failure, const PlannedEntry* placement,
                                  const FileError& error, const std::string& step) {
    failure = {};
    failure.entry = placement ? PrintableName(*placement->entry) : std::string();
    failure.SetFileStep(step + error.Describe(), error);
    failure.writingOutput = true;
    return Outcome::OpenFailed;
}

}  // namespace

Result ExtractEntries(package::DecryptedView& view, const std::vector<EntryInfo>& entries,
                      const ExtractOptions& options, ExtractSummary& summary) {
    Result result;
    result.outcome = Extraction(view, options, summary, result.failure).Run(entries);
    return result;
}

}  // namespace quarn::archive
