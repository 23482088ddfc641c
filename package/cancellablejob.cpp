/*
 * Work gets the shared stop flag and its result goes to a callback, on the caller's or an owned
 * thread.
 */
#include "package/cancellablejob.h"

#include <utility>

#include "platform/startthread.h"

namespace quarn::package {

CancellableJob::~CancellableJob() {
    Wait();
}

void CancellableJob::Run(const Work& work, const HandBack& handBack) {
    handBack(work(cancel_));
}

bool CancellableJob::Start(Work work, HandBack handBack) {
    Wait();
    // Nothing here clears cancel_, so a stop requested earlier reaches this work too.
    thread_ = platform::StartThread(
        [this, work = std::move(work), handBack = std::move(handBack)] { Run(work, handBack); });
    return thread_.has_value();
}

void CancellableJob::Wait() {
    if (thread_ && thread_->joinable()) thread_->join();
    thread_.reset();
}

}  // namespace quarn::package
