// The scan of the message area: every message file in turn, and the files of
// each allowed in-transit file-attach message re-attached from the file area.
#include "netmail/scan.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "config/config_record.h"
#include "console/shown_text.h"
#include "netmail/message.h"
#include "netmail/report.h"
#include "netmail/subject.h"
#include "netmail/verdict.h"
#include "platform/ascii_case.h"
#include "platform/directory_lock.h"
#include "platform/dos_dir.h"
#include "platform/dos_file.h"
#include "platform/dos_path.h"
#include "platform/little_endian.h"
#include "platform/name_lookup.h"
#include "platform/process.h"
#include "platform/system_log.h"
#include "routing/address.h"
#include "routing/routing_files.h"
#include "routing/routing_tree.h"

namespace
{

// What one scan takes along from message to message: its settings and counts.
struct Scan {
    ScanSettings settings;
    ScanTally tally;
    // The verdict on and the report of the message at hand, their memory kept.
    MessageVerdict verdict;
    std::string report;
};

void leave_with_notice(Scan& scan, const std::string& path, std::string_view reason)
{
    ++scan.tally.noticed;
    print_notice(path, std::string(reason));
}

void note_refusal(Scan& scan, const std::string& path, const MessageVerdict& verdict)
{
    ++scan.tally.refused;
    log_refused(path, verdict.origin, verdict.destination, verdict.origin_unknown);
}

// A write that failed may have changed part of the header, so the original
// subject and attribute word go back before the failure is told.
void report_write_failure(Scan& scan, DosFile& file, const std::string& path,
                          const std::array<std::uint8_t, header_size>& original)
{
    // Put back before anything takes memory; a failed put-back keeps the
    // same reason as a rule.
    bool restored = write_subject_and_attribute(file, original.data()) == 1;
    std::string reason = "cannot write the message: " + dos_error_text();
    if (!restored)
        reason += "; its header may be damaged";
    leave_with_notice(scan, path, reason);
}

constexpr std::string_view changed_since_read =
    "changed by another program since it was read; left as it is for the next run";

// The message file as it was read: what a read of length bytes and the
// identity taken after it say of the file's size.
bool size_agrees_with_read(const DosFileIdentity& identity, long length)
{
    return length < long(message_buffer_size) ? identity.size == length : identity.size >= length;
}

// Another program (a tosser, an editor) may have changed the message since
// it was read, and takes no lock: right before the write, the name must
// still hold the file that was read, of the same size, and the bytes that
// the write covers must be as they were read.
bool unchanged_since_read(DosFile& file, const DosSearch& search, std::string_view name,
                          const std::uint8_t* original_header, const DosFileIdentity& read_as)
{
    std::array<std::uint8_t, written_span_size> now;
    if (read_written_span(file, now.data()) != 1 ||
        !std::equal(now.begin(), now.end(), original_header + subject_offset))
        return false;
    DosFileIdentity current;
    return dos_found_identity(search, name, current) == 1 && current.device == read_as.device &&
           current.inode == read_as.inode && current.size == read_as.size;
}

// Where a message is written: its open file, the name it was found by and
// its identity when it was read.
struct MessageFile {
    DosFile& file;
    const DosSearch& search;
    std::string_view name;
    const std::string& path;
    DosFileIdentity read_as;
};

// The subject, the attribute word and the bytes between them go into the
// file in one write, so a process killed at any point leaves the message as
// it was or whole; a failed write puts the original bytes back. The report
// reaches the kernel before the write, so that a message changed is a
// message reported, whatever ends the run.
void write_reattached_header(Scan& scan, MessageFile& message, const MessageVerdict& plan)
{
    std::uint8_t* header = message_buffer.data();
    std::array<std::uint8_t, header_size> original;
    std::copy(header, header + header_size, original.begin());
    put_subject(header, plan.subject);
    std::uint16_t attribute = header_word(header, attribute_offset);
    put_u16le(header + attribute_offset, reattached_attribute(attribute, scan.settings.kill));
    put_forwarding_report(scan.report, message.path, header, plan.missing);
    if (!unchanged_since_read(message.file, message.search, message.name, original.data(),
                              message.read_as)) {
        leave_with_notice(scan, message.path, changed_since_read);
        return;
    }
    if (!print_report(scan.report))
        return; // the run is ending; the message stays for the next run
    SignalsHeldBack whole_message;
    if (!write_subject_and_attribute(message.file, header)) {
        report_write_failure(scan, message.file, message.path, original);
        return;
    }
    ++scan.tally.reattached;
    log_reattached(message.path, header);
    if (!plan.missing.empty())
        log_missing_files(message.path, plan.missing);
}

// The verdict on a message just read; a refusal by the rules is logged.
const MessageVerdict& judge(Scan& scan, const std::string& path, long length)
{
    judge_message(message_buffer.data(), length, scan.settings, scan.verdict);
    if (scan.verdict.kind == VerdictKind::refused)
        note_refusal(scan, path, scan.verdict);
    return scan.verdict;
}

void act_on_verdict(Scan& scan, MessageFile& message, long length)
{
    const MessageVerdict& verdict = judge(scan, message.path, length);
    if (verdict.kind != VerdictKind::reattach && verdict.kind != VerdictKind::notice)
        return;
    if (dos_file_identity(message.file, message.read_as) != 1) {
        leave_with_notice(scan, message.path,
                          "cannot be looked at: " + dos_error_text() + "; left as it is");
        return;
    }
    // A read-only message is passed over as if it could not be opened.
    if (message.read_as.read_only)
        return;
    if (verdict.kind == VerdictKind::notice) {
        leave_with_notice(scan, message.path, verdict.notice);
        return;
    }
    if (!size_agrees_with_read(message.read_as, length)) {
        leave_with_notice(scan, message.path, changed_since_read);
        return;
    }
    write_reattached_header(scan, message, verdict);
}

// Why a message file that did not open for writing is left as it is, and
// whether the operator is told: silently when it is marked read-only, is no
// longer a file, or is a link that is not a message to re-attach.
enum class OpenFailure { silent, link, cannot_read, cannot_write };

OpenFailure open_failure_kind(FoundKind kind, bool readable)
{
    if (kind == FoundKind::gone || kind == FoundKind::other || kind == FoundKind::read_only)
        return OpenFailure::silent;
    if (!readable)
        return kind == FoundKind::link ? OpenFailure::silent : OpenFailure::cannot_read;
    return kind == FoundKind::link ? OpenFailure::link : OpenFailure::cannot_write;
}

// A message that cannot be opened for writing is read without writing
// (through a link too) and told only when it would be re-attached: a link
// is never written through, and a file of another account, on a read-only
// mount or past the descriptor limit is named with the reason.
void scan_unwritable_file(Scan& scan, const DosSearch& search, std::string_view name,
                          const std::string& path)
{
    std::string why = dos_error_text();
    FoundKind kind = dos_found_kind(search, name);
    if (open_failure_kind(kind, true) == OpenFailure::silent)
        return;
    DosFile reader = dos_open_found_to_read(search, name);
    if (open_failure_kind(kind, reader.is_open()) == OpenFailure::cannot_read) {
        leave_with_notice(scan, path, "cannot be opened: " + dos_error_text() + "; left as it is");
        return;
    }
    if (!reader.is_open())
        return;
    long length = read_message(reader);
    DosFileIdentity identity;
    if (length < long(header_size) || dos_file_identity(reader, identity) != 1 ||
        identity.read_only)
        return;
    const MessageVerdict& verdict = judge(scan, path, length);
    if (verdict.kind == VerdictKind::notice)
        leave_with_notice(scan, path, verdict.notice);
    if (verdict.kind != VerdictKind::reattach)
        return;
    if (open_failure_kind(kind, true) == OpenFailure::link)
        leave_with_notice(scan, path, "a symbolic link; left as it is");
    else
        leave_with_notice(scan, path, "cannot be opened for writing: " + why + "; left as it is");
}

void scan_message_file(Scan& scan, const DosSearch& search, const std::string& name,
                       const std::string& path)
{
    DosFile file = dos_open_found(search, name);
    if (!file.is_open()) {
        scan_unwritable_file(scan, search, name, path);
        return;
    }
    long length = read_message(file);
    if (length < 0) {
        leave_with_notice(scan, path, "cannot be read: " + dos_error_text() + "; left as it is");
        return;
    }
    MessageFile message{file, search, name, path, {}};
    act_on_verdict(scan, message, length);
    dos_close(file);
}

void tell_cannot_work(const std::string& why)
{
    tell_operator(LogPriority::error, why);
}

// False when the message area cannot be read (told here), or when the file
// area cannot hold the re-attached names (told before): then no message is
// touched, and the area is only looked at to tell whether it can be read.
bool scan_found_files(Scan& scan)
{
    const ScanSettings& settings = scan.settings;
    std::string pattern = settings.message_path + "????????.MSG";
    DosSearch search;
    std::string name, path;
    int found = dos_find_first_in(node_lock_area(), pattern, search, name);
    if (!found && dos_search_failed(search)) {
        tell_cannot_work("the message area " + visible_text(settings.message_path) +
                         " cannot be read: " + dos_error_text());
        return false;
    }
    if (!settings.file_area_fault.empty())
        return false;
    for (; found; found = dos_find_next(search, name)) {
        write_progress_dot();
        if (!begins_with_digit(name))
            continue;
        ++scan.tally.scanned;
        path.assign(settings.message_path).append(name);
        scan_message_file(scan, search, name, path);
    }
    return true;
}

} // namespace

int scan_message_area(const RoutingRules& rules)
{
    write_after_output("\n"); // the dots start after the loader's lines in a shared log
    Scan scan;
    bool worked = true;
    try {
        read_scan_settings(scan.settings);
        scan.settings.rules = &rules;
        if (!scan.settings.file_area_fault.empty())
            tell_cannot_work(scan.settings.file_area_fault);
        worked = scan_found_files(scan);
    } catch (const std::bad_alloc&) {
        // The listing and every text of the scan are gone with the unwinding;
        // each message was written whole with its report, or not at all.
        write_after_output("veltmora: out of memory while scanning the message area\n");
        log_line(LogPriority::error, "out of memory while scanning the message area");
    }
    log_scan_summary(scan.tally);
    // Every report is out before a signal that comes from here on acts.
    flush_progress();
    take_held_ending_signal();
    return worked ? -1 : cannot_work_status;
}
