#pragma once

#include <memory>
#include <string>

#include "package/archiveverifier.h"
#include "package/failure.h"
#include "package/outcome.h"
#include "package/secret.h"

// Where an answer is posted; provided by worker/requestevent.h. A handle whose target is gone
// makes the post fail harmlessly.
class NotifyTarget;
using NotifyHandle = std::weak_ptr<NotifyTarget>;

// One record per job. The owner fills it, hands it to the worker and gets it back with
// nResult set; the worker only ever writes nResult, failure and verdict.
struct DecryptRequest {
    NotifyHandle hWndNotify;
    quarn::Outcome nResult = quarn::Outcome::Ok;
    std::string strPackagePath;
    std::string strOutputPath;
    quarn::SecretString strPassword;

    // The person agreed to replace a file at strOutputPath (quarn-cli --force, or the save
    // dialog's replace question). Without it the archive never takes the place of a file, even
    // one that appears there while the job runs.
    bool bAllowReplace = false;

    // For a failed job: the file at fault and why.
    quarn::package::Failure failure;
    // What reading the archive found, for a job that wrote one: the entries that could not be
    // verified are not damage, and the archive is delivered, but the person must hear of them.
    quarn::package::ArchiveVerdict verdict;
};
