// The memory arena: exact fits, growth by exactly the missing size, refusals that leave the arena as it
// was, and requests whose end would lie past 4 GiB.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "arena.h"
#include "harness.h"

namespace {

// dir is declared before cd, so the scratch directory exists before the working directory changes;
// log() reads sitrep.log from there, where the arena's messages are expected.
struct ArenaTest : ::testing::Test {
    harness::ScratchDir dir{"arena"};
    harness::ScopedChdir cd{dir.path};
    std::string log() { return harness::read_file("sitrep.log"); }
};

TEST_F(ArenaTest, FreshArenaIsZeroedAndFirstPushReturnsBase) {
    MemoryArena arena = {};
    ASSERT_TRUE(arena_init(&arena, string_ref("main_memory"), 5 * 1024 * 1024, true));
    // 12 is one more than the 11 characters of "main_memory".
    EXPECT_EQ(arena.name.size, 12u);
    EXPECT_EQ(arena.capacity, 5242880u);
    // Every 4093rd byte is sampled (1281 positions) rather than all 5 MiB.
    for (u32 i = 0; i < arena.capacity; i += 4093) ASSERT_EQ(arena.base[i], 0) << i;
    void* first = arena_push(&arena, 40000);
    EXPECT_EQ(first, arena.base);
    EXPECT_EQ(arena.used, 40000u);
    void* second = arena_push(&arena, 3);
    EXPECT_EQ(second, arena.base + 40000);  // no header, no alignment step
    EXPECT_EQ(log(), "");
    // The test releases the block with free itself.
    free(arena.base);
}

struct PushCase {
    const char* label;
    bool growable;
    u32 capacity, used, size;
    bool succeeds;
    u32 capacity_after, used_after;
    const char* log;
};
// Lets gtest print a case by its label alone.
void PrintTo(const PushCase& c, std::ostream* os) { *os << c.label; }


class ArenaPushTable : public ArenaTest, public ::testing::WithParamInterface<PushCase> {};

TEST_P(ArenaPushTable, PushOutcome) {
    const PushCase& c = GetParam();
    MemoryArena arena = {};
    ASSERT_TRUE(arena_init(&arena, string_ref("scratch"), c.capacity, c.growable));
    // used is set directly to stand in for an arena that is partly filled.
    arena.used = c.used;
    u8* base_before = arena.base;
    void* result = arena_push(&arena, c.size);
    if (c.succeeds) {
        ASSERT_NE(result, nullptr);
        // The base read after the push, since growth may have moved the block.
        EXPECT_EQ(result, arena.base + c.used);
    } else {
        EXPECT_EQ(result, nullptr);
        EXPECT_EQ(arena.base, base_before);
    }
    EXPECT_EQ(arena.capacity, c.capacity_after);
    EXPECT_EQ(arena.used, c.used_after);
    EXPECT_EQ(log(), c.log);
    free(arena.base);
}

// Growth adds the request to the old capacity: 64 + 100 gives 164, and 64 + 10 gives 74, while
// used becomes used + size. In the wrapping cases 32 + 0xFFFFFFF0 wraps to 16 and 64 + 0xFFFFFFF0
// to 48, both of which would look as if they fit; the log prints the size as signed, hence -16.
INSTANTIATE_TEST_SUITE_P(
    Cases, ArenaPushTable,
    ::testing::Values(
        PushCase{"exact_fill", false, 64, 14, 50, true, 64, 64, ""},
        PushCase{"zero_size_when_full", false, 64, 64, 0, true, 64, 64, ""},
        PushCase{"grows_by_exactly_the_request", true, 64, 0, 100, true, 164, 100,
                 "growing memory arena 'scratch' to 164 bytes\n"},
        PushCase{"grows_from_partly_used", true, 64, 60, 10, true, 74, 70,
                 "growing memory arena 'scratch' to 74 bytes\n"},
        PushCase{"fixed_overflow_refused", false, 64, 0, 100, false, 64, 0,
                 "Unable to allocate 100 bytes from memory arena 'scratch'\n"},
        PushCase{"wrapping_sum_refused_when_fixed", false, 64, 32, 0xFFFFFFF0u, false, 64, 32,
                 "Unable to allocate -16 bytes from memory arena 'scratch'\n"},
        PushCase{"wrapping_growth_refused", true, 64, 32, 0xFFFFFFF0u, false, 64, 32,
                 "Unable to allocate -16 bytes from memory arena 'scratch'\n"}),
    [](const ::testing::TestParamInfo<PushCase>& info) { return std::string(info.param.label); });

TEST_F(ArenaTest, GrowthKeepsContents) {
    MemoryArena arena = {};
    ASSERT_TRUE(arena_init(&arena, string_ref("scratch"), 8, true));
    u8* first = (u8*)arena_push(&arena, 8);
    for (int i = 0; i < 8; ++i) first[i] = (u8)(i + 1);
    // A 1 MiB push forces growth, so the block may move; the first 8 bytes must survive at the new
    // base.
    ASSERT_NE(arena_push(&arena, 1 << 20), nullptr);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(arena.base[i], i + 1);
    free(arena.base);
}

// The block cannot be obtained: run in a child whose address space is capped, so the allocation fails for
// real without disturbing this process.
TEST_F(ArenaTest, InitFailureLogsAndReturnsFalse) {
#if defined(__SANITIZE_ADDRESS__)
    // The skip comes before fork, so no child is created under the sanitizer.
    GTEST_SKIP() << "AddressSanitizer needs its address space: a capped one stops it, not the allocation";
#endif
    pid_t pid = fork();
    if (pid == 0) {
        // A 1 GiB cap on address space against a request of 0xF0000000 bytes (3.75 GiB) makes the
        // allocation fail.
        struct rlimit limit = {1u << 30, 1u << 30};
        setrlimit(RLIMIT_AS, &limit);
        MemoryArena arena = {};
        bool ok = arena_init(&arena, string_ref("main_memory"), 0xF0000000u, true);
        fflush(stdout);
        // The exit code is inverted: 0 means init refused as expected. _exit skips stdio flushing
        // and atexit handlers, hence the fflush by hand, and the child never returns into the test
        // runner.
        _exit(ok ? 1 : 0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // Checks that the child exited normally rather than being killed by a signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The parent reads the log the child wrote in the shared working directory.
    EXPECT_EQ(log(), "Unable to initialize memory arena 'main_memory'\n");
}

}  // namespace
