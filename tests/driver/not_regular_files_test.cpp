// A FIFO (or another special file) where the routing file, the parameter file
// or the backup belongs is a file that cannot be opened: no open waits for
// it, nothing replaces or moves it, and the run goes on as for a missing or
// uncreatable file, with the rules just read.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "support/gate.h"
#include "support/launch.h"
#include "support/message_bytes.h"
#include "support/program_node.h"
#include "support/program_run.h"

namespace fs = std::filesystem;

namespace
{

const std::string compiled = "MyNode 01:00100/00100.*\r\n"
                             "From  01:00250/00007.*    01:00100/00001.* \r\n";

struct SpecialCase {
    const char* name;
    const char* fifo;    // the name a FIFO takes
    bool routing_file;   // a routing file (one day old) is there
    bool parameter_file; // a parameter file (two days old) is there
    int status;          // the run's exit status
    const char* told;    // a line it prints
    bool forwarded;      // the message is re-attached
};

TEST(SpecialFiles, AreFilesThatCannotBeOpened)
{
    const SpecialCase cases[] = {
        {"routing file a FIFO", "VELTMORA.RTE", false, true, 255,
         "Error opening VELTMORA.RTE.  File may not exist.\n", true},
        {"routing file a FIFO, no parameter file", "VELTMORA.RTE", false, false, 1,
         "Error opening VELTMORA.PRM.  File may not exist.\n", false},
        {"parameter file a FIFO", "VELTMORA.PRM", true, false, 255,
         "Error opening VELTMORA.PRM.  May be out of directory space.\n   Not a regular file: "
         "the rules of VELTMORA.RTE are used for this run only.\n",
         true},
        {"backup a FIFO", "VELTMORA.BAK", true, true, 255,
         "Processing configuration file 'VELTMORA.RTE'.\n", true},
    };
    for (const SpecialCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir node;
        fs::path program = lay_out_node(node.path);
        fs::path area = node.path / "msg";
        write_file_bytes(area / "1.MSG", sample_message());
        if (c.routing_file)
            write_file_aged(node.path / "VELTMORA.RTE", node_routing_rules, std::chrono::hours(24));
        if (c.parameter_file)
            write_file_aged(node.path / "VELTMORA.PRM", compiled, std::chrono::hours(48));
        ASSERT_EQ(0, mkfifo((node.path / c.fifo).c_str(), 0644));

        Child run = launch(program, node.path, {});
        ASSERT_TRUE(ends_by_itself(run)) << "the run waits on the FIFO";
        RunResult result = finish(run);
        EXPECT_EQ(c.status, result.status);
        EXPECT_NE(std::string::npos, result.out.find(c.told)) << result.out;
        EXPECT_TRUE(fs::is_fifo(node.path / c.fifo)) << "the FIFO is kept where it was";
        EXPECT_EQ(c.forwarded ? reattached_message() : sample_message(),
                  read_file_bytes(area / "1.MSG"));
    }
}

} // namespace
