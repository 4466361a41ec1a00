// A rebuild deletes the backup and gives the old parameter file its name. As
// on MS-DOS, a read-only backup refuses both: it keeps its bytes, the old
// parameter file then stays (its rules are never dropped without a backup),
// and the run says so and uses the rules it has just read.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iterator>
#include <string>

#include "support/message_bytes.h"
#include "support/program_node.h"
#include "support/program_run.h"

namespace fs = std::filesystem;

namespace
{

const std::string old_parameters = "MyNode 01:00100/00100.*\r\n";
const std::string backup_bytes = "the operator's own backup\r\n";

struct BackupCase {
    const char* name;
    fs::perms backup_mode;
    bool kept; // else it is the old parameter file now
};

TEST(ReadOnlyBackup, SurvivesARebuild)
{
    const BackupCase cases[] = {
        {"read-only backup", fs::perms::owner_read | fs::perms::group_read, true},
        {"writable backup", fs::perms::owner_read | fs::perms::owner_write, false},
    };
    for (const BackupCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir node;
        fs::path program = lay_out_node(node.path);
        fs::path area = node.path / "msg";
        write_file_bytes(area / "1.MSG", sample_message());
        write_file_aged(node.path / "VELTMORA.RTE", node_routing_rules, std::chrono::hours(24));
        write_file_aged(node.path / "VELTMORA.PRM", old_parameters, std::chrono::hours(48));
        write_file_bytes(node.path / "VELTMORA.BAK", backup_bytes);
        fs::permissions(node.path / "VELTMORA.BAK", c.backup_mode);

        RunResult result = run_program(program, {}, "", node.path);
        EXPECT_EQ(255, result.status);
        EXPECT_NE(std::string::npos, result.out.find("Writing new parameter file")) << result.out;
        EXPECT_EQ(c.kept ? backup_bytes : old_parameters,
                  read_file_bytes(node.path / "VELTMORA.BAK"));
        if (c.kept) {
            EXPECT_EQ(c.backup_mode, fs::status(node.path / "VELTMORA.BAK").permissions());
        }
        if (c.kept) {
            EXPECT_EQ(old_parameters, read_file_bytes(node.path / "VELTMORA.PRM"));
            EXPECT_NE(std::string::npos,
                      result.out.find("   VELTMORA.BAK cannot take the old rules (Permission "
                                      "denied): VELTMORA.PRM is kept as it was, and the rules of "
                                      "VELTMORA.RTE are used for this run only.\n"))
                << result.out;
        } else {
            EXPECT_NE(std::string::npos,
                      read_file_bytes(node.path / "VELTMORA.PRM").find("01:00250/00007.*"));
        }
        // The program, msg, IN, VELTMORA.RTE, .PRM and .BAK.
        EXPECT_EQ(6, std::distance(fs::directory_iterator(node.path), fs::directory_iterator()))
            << "no draft is left";
        EXPECT_EQ(1u, count_of(result.out, "Forwarding files"));
    }
}

} // namespace
