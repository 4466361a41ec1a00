// The end of the process and the progress dots, each run in a forked child
// whose standard streams go into pipes.
#include "platform/process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

namespace
{

struct ChildResult {
    int status = -1;
    std::string output; // standard output and standard error, in the order written
};

std::string drain(int fd)
{
    std::string bytes;
    char buffer[8192];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        bytes.append(buffer, std::size_t(n));
    return bytes;
}

// Runs body in a child with standard error (and standard output, unless
// stdout_path is given) writing into one pipe, as a combined log would.
ChildResult run_child(const std::function<void()>& body, const char* stdout_path = nullptr)
{
    int ends[2];
    if (pipe(ends) != 0)
        return {};
    std::fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        close(ends[0]);
        dup2(ends[1], STDERR_FILENO);
        if (stdout_path != nullptr)
            dup2(open(stdout_path, O_WRONLY), STDOUT_FILENO);
        else
            dup2(ends[1], STDOUT_FILENO);
        close(ends[1]);
        body();
        _exit(100);
    }
    close(ends[1]);
    ChildResult result;
    result.output = drain(ends[0]);
    close(ends[0]);
    int status = 0;
    waitpid(child, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

TEST(EndProcess, EndsWithTheLowEightBitsAndFlushesStandardOutput)
{
    ChildResult result = run_child([] {
        std::printf("report\n");
        end_process(0x1FF);
    });
    EXPECT_EQ(255, result.status);
    EXPECT_EQ("report\n", result.output);
}

TEST(EndProcess, AFailedStandardOutputIsToldAndTheStatusKept)
{
    ChildResult result = run_child(
        [] {
            std::printf("lost\n");
            end_process(1);
        },
        "/dev/full");
    EXPECT_EQ(1, result.status);
    EXPECT_EQ("veltmora: standard output: No space left on device\n", result.output);
}

TEST(ProgressDots, HeldDotsComeBeforeEverythingThatFollows)
{
    // Standard error is a pipe here, so the dots are held back until flushed.
    ChildResult result = run_child([] {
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
    ChildResult result = run_child([] {
        for (int i = 0; i < 5000; ++i)
            write_progress_dot();
        // Unbuffered stderr shows what reached the pipe so far.
        std::fprintf(stderr, "|");
        end_process(0);
    });
    EXPECT_EQ(std::string(4096, '.') + "|" + std::string(904, '.') + "\n", result.output);
}

} // namespace
