// Both streams in one log file, as a node's batch file keeps them: every
// text comes out in the order the program wrote it, although standard output
// is buffered and the dots are held back.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/launch.h"
#include "support/message_bytes.h"
#include "support/program_run.h"

namespace fs = std::filesystem;

namespace
{

// Runs the program in dir with both streams into one file, in a new session,
// standard input empty; the exit status and the file's bytes.
RunResult run_with_shared_log(const fs::path& program, const fs::path& dir)
{
    const fs::path log = dir / "shared.log";
    int log_file = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    Launch how;
    how.output = log_file;
    how.streams_shared = true;
    RunResult result = run_with(program, dir, how);
    close(log_file);
    result.out = read_file_bytes(log);
    return result;
}

struct SharedLogCase {
    const char* name;
    bool with_routing_file;
    int status;
    std::vector<std::string> in_order; // each part found after the one before
    int names_passed_over = 0;         // found before 1.MSG and 2.MSG, each a dot held back
};

const std::string banner = "\n\t\tVeltMora Version ";
const std::string notice = "\t\tCopyright (C) ";

const SharedLogCase shared_log_cases[] = {
    {"two messages forwarded",
     true,
     255,
     {banner, notice, "Processing configuration file 'VELTMORA.RTE'.\n",
      // The loader's last line, then the line the dots start on, then a dot.
      "parameter file 'VELTMORA.PRM'.\n\n.\nForwarding NETMAIL\\1.MSG, ", "\nFile(s): ",
      // The first report stands ahead of the dot that followed it.
      ".\nForwarding NETMAIL\\2.MSG, ", "\nFile(s): "}},
    {"no routing rules",
     false,
     1,
     {banner, notice, "Error opening VELTMORA.RTE.  File may not exist.\n",
      "Error opening VELTMORA.PRM.  File may not exist.\n", "\n\tNeither /",
      "/VELTMORA.RTE nor /"}},
    // More dots held back than fit beside a report in one buffer.
    {"two messages forwarded after many names passed over",
     true,
     255,
     {"parameter file 'VELTMORA.PRM'.\n\n" + std::string(3001, '.') +
          "\nForwarding NETMAIL\\1.MSG, ",
      "\nFile(s): ", ".\nForwarding NETMAIL\\2.MSG, ", "\nFile(s): "},
     3000},
};

TEST(SharedLog, StreamsKeepTheirOrderInOneFile)
{
    for (const SharedLogCase& c : shared_log_cases) {
        SCOPED_TRACE(c.name);
        ScratchDir scratch;
        fs::create_directory(scratch.path / "NETMAIL");
        fs::create_directory(scratch.path / "FILES");
        if (c.with_routing_file)
            write_file_bytes(scratch.path / "VELTMORA.RTE", "MyNode 1:100/1\n"
                                                            "From 1:250/7   1:100/1\n");
        for (int i = 0; i < c.names_passed_over; ++i)
            write_file_bytes(scratch.path / "NETMAIL" / ("R" + std::to_string(i) + ".MSG"), "");
        write_file_bytes(scratch.path / "NETMAIL" / "1.MSG", sample_message());
        write_file_bytes(scratch.path / "NETMAIL" / "2.MSG", sample_message());
        const fs::path program = copy_program(scratch.path);
        write_settings(program, "NETMAIL\\", "FILES\\", "VELTMORA", false);

        RunResult run = run_with_shared_log(program, scratch.path);

        EXPECT_EQ(c.status, run.status);
        std::size_t at = 0;
        for (const std::string& part : c.in_order) {
            std::size_t found = run.out.find(part, at);
            EXPECT_NE(std::string::npos, found) << "missing in order: " << part << "\n" << run.out;
            if (found == std::string::npos)
                break;
            at = found + part.size();
        }
    }
}

} // namespace
