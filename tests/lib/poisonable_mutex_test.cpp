/*
 * Checks the poisoning rule of PoisonableMutex. If an exception is thrown while a guard is held,
 * destroying that guard marks the lock broken. After that, read and store refuse, but a guard
 * still reaches the last value written.
 */
#include "lib/poisonable_mutex.h"

#include <stdexcept>

#include <gtest/gtest.h>

namespace vokara {
namespace {

TEST(PoisonableMutex, HolderThatThrowsMarksTheLockBroken)
{
    PoisonableMutex<int> value{1};
    EXPECT_TRUE(value.store(2));
    EXPECT_EQ(value.read(), 2);

    EXPECT_THROW(
        {
            auto guard = value.lock();
            *guard = 3;
            throw std::runtime_error("holder failed");
        },
        std::runtime_error);

    EXPECT_TRUE(value.broken());
    EXPECT_EQ(value.read(), std::nullopt);
    EXPECT_FALSE(value.store(4));
    auto guard = value.lock();
    EXPECT_TRUE(guard.broken());
    EXPECT_EQ(*guard, 3); // the value is still there for whoever chooses to look
}

TEST(PoisonableMutex, GuardTakenWhileUnwindingDoesNotBreakTheLock)
{
    PoisonableMutex<int> value{1};
    struct ReadsOnUnwind {
        PoisonableMutex<int>& value;
        // read() takes a guard while an unrelated exception is unwinding. The lock must not count
        // that as its holder failing.
        ~ReadsOnUnwind() { (void)value.read(); }
    };
    try {
        ReadsOnUnwind reader{value};
        throw std::runtime_error("elsewhere");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(value.broken());
}

} // namespace
} // namespace vokara
