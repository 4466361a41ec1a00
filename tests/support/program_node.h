// A node for runs of a program copy: the copy with its settings, a message
// area that the tests fill with the sample message (support/message_bytes.h)
// and a routing file that allows its route.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/launch.h"
#include "support/program_run.h"

// The file area is the node's directory IN, named from the node's directory,
// where the runs start.
inline const std::string node_file_area = "C:IN\\";
inline const std::string node_reattached_subject = "C:IN\\PKT1.ARC C:IN\\PKT2.ARC";
inline const std::string node_routing_rules = "mynode 1:100/100\nfrom 1:250/7 1:100/1\n";

/// In dir: a copy of the program with its settings for the message area
/// dir/msg and the file area node_file_area, dir/IN (both made here, the
/// file area empty), and the base name VELTMORA; gives the copy's path.
std::filesystem::path lay_out_node(const std::filesystem::path& dir);

/// The sample message as a run re-attaches it from the node's file area.
std::string reattached_message();

class ProgramNode : public ::testing::Test
{
  protected:
    void SetUp() override;

    std::filesystem::path message(int number) const;
    /// Messages 1 to count, each the sample message.
    void put_messages(int count) const;
    /// How many of messages 1 to count are re-attached.
    int reattached_count(int count) const;
    RunResult run(const Launch& how = {}) const;
    /// Files the program left in its directory beyond the ones named.
    std::vector<std::string> strays(std::vector<std::string> expected) const;

    ScratchDir scratch;
    std::filesystem::path program, area;
};
