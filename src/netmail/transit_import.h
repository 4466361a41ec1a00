// A message that the tosser hands over, stored in the message area for the
// scan: under the next free number, written whole, with the attribute bits of
// a message still in transit; and the files it carries taken in under the
// names its subject gives them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

/// InTransit and FileAttached set; Sent, Local, KillSent and Recd clear;
/// every other bit as it was.
std::uint16_t handed_over_attribute(std::uint16_t attribute);

/// Empty when bytes hold a stored message header (190 bytes at least, each
/// text field ended within its width), else what is wrong.
std::string stored_message_fault(const std::string& bytes);

/// The next free message number: one above the highest number that starts
/// a "*.msg" name of any letter case in names, and never below 2 (the
/// tosser may keep its high-water mark in 1.msg).
std::uint32_t next_message_number(const std::vector<std::string>& names);

/// The highest number a message name of eight digits can carry.
inline constexpr std::uint32_t largest_message_number = 99999999;

/// Stores bytes in the message area (a host directory path ending in "/")
/// as N.msg, N the next free number: a draft beside it created exclusively,
/// written and flushed, then renamed to its name without replacing anything
/// (a name taken meanwhile gives the next one). 1 and the path on success;
/// 0 with nothing left behind and why (no number of eight digits is free,
/// or what the host said).
int store_message(const std::string& area, const std::string& bytes, std::string& stored_path,
                  std::string& why);

/// A file of the file area that the mailer stored under another name
/// because an earlier file had the subject's name, and what became of it.
struct Arrival {
    std::string name;      // as the subject gives it
    std::string stored_as; // the name the mailer gave the newcomer
    std::string set_aside; // the earlier file's new name, when it was spent
    bool subject_changed = false;
    bool cannot_tell = false; // the earlier file came after the last processing run
};

/// For each name of the subject of message bytes: when the file area (a host
/// directory path ending in "/") holds a NAME.1 (NAME.2, ...) from the
/// mailer that got its name after NAME did (the newcomer), the earlier NAME is
/// either spent (no message of the area that is neither sent nor received
/// names it, and it got its name no later than last_run, the start of the
/// last processing run in nanoseconds, 0 when none is known) and is renamed
/// NAME.sent (NAME.sent.1, ...) so that the newcomer takes the name NAME; or
/// another message still waits for it, and the subject of bytes then names
/// the newcomer as it is stored; or it came after the last processing run,
/// so that it may be this message's own file, and the subject is left as it
/// is (cannot_tell). Nothing is ever replaced. Gives 0 with why when a
/// rename failed or the changed subject would not fit; the arrivals handled
/// go into arrivals.
int take_in_arrivals(const std::string& file_area, const std::string& area, std::string& bytes,
                     std::int64_t last_run, std::vector<Arrival>& arrivals, std::string& why);
