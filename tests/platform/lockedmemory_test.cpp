#include "platform/lockedmemory.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

using quarn::platform::LockedMemory;

namespace {

std::string_view Held(const LockedMemory& memory) {
    return {reinterpret_cast<const char*>(memory.data()), memory.size()};
}

// The capacity is a hard bound: a piece that would pass it is refused whole, and what was held
// stays as it was, so a caller can tell "too large" from a short read.
TEST(LockedMemoryTest, HoldsUpToItsCapacityAndRefusesAPieceThatWouldPassIt) {
    LockedMemory memory;
    ASSERT_TRUE(memory.Reserve(10));
    EXPECT_TRUE(memory.Append("012345", 6));
    EXPECT_FALSE(memory.Append("6789x", 5));
    EXPECT_EQ(Held(memory), "012345");
    EXPECT_TRUE(memory.Append("6789", 4));
    EXPECT_FALSE(memory.Append("x", 1));
    EXPECT_EQ(Held(memory), "0123456789");

    // Reserved again, it starts empty: nothing of the former bytes is held or handed out.
    ASSERT_TRUE(memory.Reserve(0));
    EXPECT_EQ(memory.size(), 0u);
    EXPECT_NE(memory.data(), nullptr);
    EXPECT_TRUE(memory.Append("", 0));
    EXPECT_FALSE(memory.Append("x", 1));
}

TEST(LockedMemoryTest, NothingIsTakenBeforeItIsReserved) {
    LockedMemory memory;
    EXPECT_FALSE(memory.Append("x", 1));
    EXPECT_EQ(memory.size(), 0u);
}

}  // namespace
