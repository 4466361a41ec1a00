// The scan's decision on one message, made once for the run and for
// veltmora-check's dry run alike: nothing is printed or written here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/name_lookup.h"
#include "routing/routing_tree.h"

// The settings the scan reads, taken from the configuration record once,
// and the file area opened once for the lookups of attached names.
struct ScanSettings {
    std::string message_path;
    std::string file_path;
    bool kill = false;
    bool file_path_is_directory = false; // it ends with a separator
    mutable NameLookup file_area;        // its names are read at the first need
    std::string file_area_fault;         // why no name can be re-attached; empty when they can
    const RoutingRules* rules = nullptr; // what the pairs are asked of
};

/// Reads the settings and looks at the file area once: a file-area path
/// whose directory does not exist or is no directory, or that names a
/// directory without the closing separator, would give every re-attached
/// message a wrong path, so file_area_fault then says why, in one line.
void read_scan_settings(ScanSettings& settings);

/// Only names that begin with a decimal digit are opened as messages.
bool begins_with_digit(const std::string& name);

enum class VerdictKind {
    passed_over,        // an empty file: nothing to say
    not_candidate,      // not an in-transit file-attach message still to send
    refused,            // the routing rules do not allow its pair
    already_reattached, // its subject begins with the file-area path
    reattach,           // it would be re-attached: subject and missing
    notice,             // it is left as it is, with the notice
};

struct MessageVerdict {
    VerdictKind kind = VerdictKind::passed_over;
    std::string reason;               // not_candidate, refused: why, in words
    std::string origin, destination;  // refused: the pair, normalized
    bool origin_unknown = false;      // refused: no rule has the origin
    std::string subject;              // reattach: the new subject
    std::vector<std::string> missing; // reattach: the re-attached names not in the file area
    std::string notice;               // notice: what the run tells
};

/// The decision on the message in header, of which length bytes were read.
/// A message that would be written or told about is the caller's to pass
/// over when it is read-only.
MessageVerdict message_verdict(const std::uint8_t* header, long length,
                               const ScanSettings& settings);
