// The end of the process and the progress dots, each run in a forked child
// whose standard streams go into pipes.
#include "platform/process.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "support/child_run.h"

namespace
{

TEST(EndProcess, EndsWithTheLowEightBitsAndFlushesStandardOutput)
{
    ChildRun result = run_in_child([]() -> int {
        std::printf("report\n");
        end_process(0x1FF);
    });
    EXPECT_EQ(255, result.status);
    EXPECT_EQ("report\n", result.output);
}

TEST(EndProcess, AFailedStandardOutputIsToldAndTheStatusKept)
{
    InChild into_full;
    into_full.output_path = "/dev/full";
    ChildRun result = run_in_child(
        []() -> int {
            std::printf("lost\n");
            end_process(1);
        },
        into_full);
    EXPECT_EQ(1, result.status);
    EXPECT_EQ("veltmora: standard output: No space left on device\n", result.output);
}

TEST(ProgressDots, HeldDotsComeBeforeEverythingThatFollows)
{
    // Standard error is a pipe here, so the dots are held back until flushed.
    ChildRun result = run_in_child([]() -> int {
        write_progress_dot();
        write_progress_dot();
        flush_progress();
        std::printf("report\n");
        std::fflush(stdout);
        write_progress_dot();
        end_process(255);
    });
    EXPECT_EQ(255, result.status);
    EXPECT_EQ("..report\n.\n", result.output); // the run's end ends the line of dots
}

TEST(ProgressDots, AreHeldBackInAPipeUntilTheBufferIsFull)
{
    ChildRun result = run_in_child([]() -> int {
        for (int i = 0; i < 5000; ++i)
            write_progress_dot();
        // Unbuffered stderr shows what reached the pipe so far.
        std::fprintf(stderr, "|");
        end_process(0);
    });
    EXPECT_EQ(std::string(4096, '.') + "|" + std::string(904, '.') + "\n", result.output);
}

} // namespace
