// Running out of memory at any allocation of a scan: the run is told so,
// every message is as it was or wholly re-attached, and every message
// re-attached is reported.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>

#include "config/config_record.h"
#include "netmail/scan.h"
#include "routing/routing_files.h"
#include "routing/routing_tree.h"
#include "support/failing_allocation.h"
#include "support/message_bytes.h"
#include "support/program_run.h"

namespace fs = std::filesystem;

namespace
{

RoutingRules routing_rules; // the rules filled and asked here

constexpr int message_count = 5;
// The file area holds one name in other letter case, so that its names are
// read too.
const std::string reattached_subject = "FILES\\pkt1.arc FILES\\PKT2.ARC";

struct Scanned {
    std::string out, err;
};

class ScanMemory : public testing::Test
{
  protected:
    ScratchDir scratch;
    fs::path area = scratch.path / "netmail";

    fs::path saved_directory = fs::current_path();

    void SetUp() override
    {
        fs::create_directory(area);
        fs::create_directory(scratch.path / "files");
        write_file_bytes(scratch.path / "files" / "pkt1.arc", "packet");
        write_file_bytes(scratch.path / "files" / "PKT2.ARC", "packet");
        fs::current_path(scratch.path);
        configuration = {};
        set_field_text(configuration, message_path_field, area.string() + "/");
        set_field_text(configuration, file_path_field, "FILES\\");
        set_kill_after_sending(configuration, 0);
        routing_rules = {};
        my_zone = 1;
        insert_route(routing_rules, "01:00250/00007.*", "01:00100/00001.*");
    }

    void TearDown() override
    {
        routing_rules = {};
        fs::current_path(saved_directory);
    }

    fs::path message(int number) const { return area / (std::to_string(number) + ".MSG"); }

    // The scan with the given allocation failing (0: none); gives its output
    // and the number of allocations it made.
    Scanned scan(long failing_allocation, long& made)
    {
        for (int number = 1; number <= message_count; ++number)
            write_file_bytes(message(number), sample_message());
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        allocations_made = 0;
        allocations_until_failure = failing_allocation;
        scan_message_area(routing_rules);
        allocations_until_failure = 0;
        made = allocations_made;
        std::fflush(stdout);
        Scanned scanned;
        scanned.err = testing::internal::GetCapturedStderr();
        scanned.out = testing::internal::GetCapturedStdout();
        return scanned;
    }
};

TEST_F(ScanMemory, EveryAllocationThatFailsLeavesMessagesWholeAndReported)
{
    long needed = 0;
    scan(0, needed);
    ASSERT_GT(needed, message_count);
    const std::string reattached =
        with_attribute(with_subject(sample_message(), reattached_subject), "\x30\x01");
    for (long failing = 1; failing <= needed; ++failing) {
        SCOPED_TRACE(failing);
        long made = 0;
        Scanned scanned = scan(failing, made);
        EXPECT_EQ(
            1u, count_of(scanned.err, "veltmora: out of memory while scanning the message area\n"))
            << scanned.err;
        std::size_t changed = 0;
        for (int number = 1; number <= message_count; ++number) {
            std::string bytes = read_file_bytes(message(number));
            EXPECT_TRUE(bytes == sample_message() || bytes == reattached) << number;
            changed += bytes == reattached ? 1 : 0;
        }
        EXPECT_EQ(changed, count_of(scanned.out, "Forwarding files")) << scanned.out;
    }
}

} // namespace
