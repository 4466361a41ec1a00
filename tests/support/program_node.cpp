// A node for runs of a program copy.
#include "support/program_node.h"

#include <algorithm>

#include "support/message_bytes.h"

namespace fs = std::filesystem;

// Lays out a directory in which a copied program can run, fills its message area and checks
// afterwards what the runs left. SetUp() makes the layout, put_messages() writes the numbered
// files, run() starts the program there, and reattached_count() and strays() read the results from
// disk.
std::string reattached_message()
{
    return with_attribute(with_subject(sample_message(), node_reattached_subject), "\x30\x01");
}

fs::path lay_out_node(const fs::path& dir)
{
    fs::path program = copy_program(dir);
    fs::create_directory(dir / "msg");
    fs::create_directory(dir / "IN");
    // The settings name the message area by its full path but the file area relative to dir, so
    // runs have to start in dir, as run() does.
    write_settings(program, (dir / "msg").string() + "/", node_file_area, "VELTMORA", false);
    return program;
}

void ProgramNode::SetUp()
{
    program = lay_out_node(scratch.path);
    area = scratch.path / "msg";
    write_file_bytes(scratch.path / "VELTMORA.RTE", node_routing_rules);
}

fs::path ProgramNode::message(int number) const
{
    return area / (std::to_string(number) + ".MSG");
}

void ProgramNode::put_messages(int count) const
{
    for (int number = 1; number <= count; ++number)
        write_file_bytes(message(number), sample_message());
}

int ProgramNode::reattached_count(int count) const
{
    int reattached = 0;
    // Whole files are compared, so a message with any other byte changed is not counted.
    for (int number = 1; number <= count; ++number)
        reattached += read_file_bytes(message(number)) == reattached_message() ? 1 : 0;
    return reattached;
}

RunResult ProgramNode::run(const Launch& how) const
{
    return run_with(program, scratch.path, how);
}

std::vector<std::string> ProgramNode::strays(std::vector<std::string> expected) const
{
    expected.insert(expected.end(), {"veltmora", "msg", "IN", "VELTMORA.RTE", "VELTMORA.PRM"});
    std::vector<std::string> found;
    for (const fs::directory_entry& entry : fs::directory_iterator(scratch.path)) {
        std::string name = entry.path().filename().string();
        // The FIFOs of a Gate placed in this directory carry this prefix and come from the test,
        // not from the program.
        if (name.rfind(".gate-", 0) == 0)
            continue;
        if (std::find(expected.begin(), expected.end(), name) == expected.end())
            found.push_back(name);
    }
    return found;
}
