/*
 * Fills the caller's failure and picks the matching outcome together, so that a check can return
 * the result directly.
 */
#include "archive/archivestructure.h"

#include "log/text.h"

namespace quarn::archive {

Outcome ArchiveStructure::Damaged(std::string reason, const std::string& name) {
    // Asked first because a failed read also looks like missing bytes.
    if (reader_.readFailed()) {
        failure_ = source_.failure();
        return source_.readResult();
    }
    failure_.entry = name.empty() ? std::string() : text::PrintableText(name);
    failure_.reason = std::move(reason);
    return Outcome::ArchiveDamaged;
}

}  // namespace quarn::archive
