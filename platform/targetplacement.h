#pragma once

#include "platform/fileerror.h"

namespace quarn::platform {

class HiddenName;
class OutputTarget;
class OutputWriter;

// Puts a complete temporary in place under its target's name, by the target's policy, so that
// nothing but a complete file ever takes that name, and takes the step back after a failed
// folder sync where that can be done.
class TargetPlacement {
public:
    TargetPlacement(const OutputTarget& target, HiddenName& hidden, const OutputWriter& written)
        : target_(target), hidden_(hidden), written_(written) {}
    TargetPlacement(const TargetPlacement&) = delete;
    TargetPlacement& operator=(const TargetPlacement&) = delete;

    // From the hidden name to the target.
    [[nodiscard]] bool PutInPlace(FileError& error);
    // An unnamed file takes the target's name in one step that never replaces anything.
    [[nodiscard]] bool LinkAtTarget(FileError& error);
    // After a failed folder sync: the target goes back to what it was, where that can be done.
    void Undo();

private:
    enum class Done { kNothing, kCreated, kReplaced, kExchanged };

    [[nodiscard]] bool Replace(FileError& error);
    [[nodiscard]] bool PlaceWithoutReplacing(FileError& error);
    [[nodiscard]] bool PlaceWhereTheNameIsFree(FileError& error);
    [[nodiscard]] bool RenameHiddenToTarget(unsigned flags) const;
    bool TargetIsOurs() const;

    const OutputTarget& target_;
    HiddenName& hidden_;
    const OutputWriter& written_;
    Done done_ = Done::kNothing;
};

}  // namespace quarn::platform
