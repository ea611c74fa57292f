#include "engine/side_thread.h"

#include <atomic>
#include <gtest/gtest.h>
#include <sched.h>

// It starts away from its creator's processor, but must not stay barred from
// it: on a machine of two processors that would pin it to the other one.
TEST(SideThread, RunsItsWorkAndMayThenRunWhereverItsCreatorMay)
{
    cpu_set_t creator;
    ASSERT_EQ(sched_getaffinity(0, sizeof creator, &creator), 0);
    cpu_set_t seen;
    CPU_ZERO(&seen);
    std::atomic<int> runs{0};
    {
        engine::SideThread thread([&] {
            sched_getaffinity(0, sizeof seen, &seen);
            ++runs;
        });
        // Moving it hands the join over; the moved-from one has nothing to join.
        engine::SideThread moved = std::move(thread);
        EXPECT_FALSE(thread.joinable());
        EXPECT_TRUE(moved.joinable());
        engine::SideThread second([&] { ++runs; });
        moved = std::move(second); // joins the first before taking the second
        EXPECT_GE(runs.load(), 1);
    } // the second is joined here
    EXPECT_EQ(runs.load(), 2);
    EXPECT_TRUE(CPU_EQUAL(&seen, &creator));
}
