// The scan of the message area: every message file in turn, and the files of
// each allowed in-transit file-attach message re-attached from the file area.
#include "netmail/scan.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <new>
#include <string>

#include "config/config_record.h"
#include "console/shown_text.h"
#include "netmail/message.h"
#include "netmail/report.h"
#include "netmail/subject.h"
#include "netmail/verdict.h"
#include "platform/dos_dir.h"
#include "platform/dos_file.h"
#include "platform/little_endian.h"
#include "platform/process.h"
#include "platform/system_log.h"

namespace
{

// A write that failed may have changed part of the header, so the original
// subject and attribute word go back before the failure is told.
void report_write_failure(DosFile& file, const std::string& path,
                          const std::array<std::uint8_t, header_size>& original)
{
    // Put back before anything takes memory; a failed put-back keeps the
    // same reason as a rule.
    bool restored = write_subject_and_attribute(file, original.data()) == 1;
    std::string reason = "cannot write the message: " + dos_error_text();
    if (!restored)
        reason += "; its header may be damaged";
    print_notice(path, reason);
}

// The subject, the attribute word and the bytes between them go into the
// file in one write, so a process killed at any point leaves the message as
// it was or whole; a failed write puts the original bytes back. The report
// is made before the write and printed with signals held back, so that a
// message changed is a message reported, whatever ends the run.
void write_reattached_header(DosFile& file, const std::string& path, const MessageVerdict& plan,
                             bool kill)
{
    std::uint8_t* header = message_buffer.data();
    std::array<std::uint8_t, header_size> original;
    std::copy(header, header + header_size, original.begin());
    put_subject(header, plan.subject);
    std::uint16_t attribute = header_word(header, attribute_offset);
    put_u16le(header + attribute_offset, reattached_attribute(attribute, kill));
    std::string report = forwarding_report(path, header, plan.missing);
    SignalsHeldBack whole_message;
    if (!write_subject_and_attribute(file, header)) {
        report_write_failure(file, path, original);
        return;
    }
    print_report(report);
    log_reattached(path, header);
    if (!plan.missing.empty())
        log_missing_files(path, plan.missing);
}

// A read-only message is passed over as if it could not be opened.
void act_on_verdict(DosFile& file, const std::string& path, const MessageVerdict& verdict,
                    const ScanSettings& settings)
{
    bool writes_or_tells =
        verdict.kind == VerdictKind::reattach || verdict.kind == VerdictKind::notice;
    if (!writes_or_tells || dos_read_only(file))
        return;
    if (verdict.kind == VerdictKind::notice)
        print_notice(path, verdict.notice);
    else
        write_reattached_header(file, path, verdict, settings.kill);
}

void scan_message_file(const DosSearch& search, const std::string& name, const std::string& path,
                       const ScanSettings& settings)
{
    DosFile file = dos_open_found(search, name);
    if (!file.is_open()) {
        // Written through, a link would change a file outside the area.
        if (dos_found_is_link(search, name))
            print_notice(path, "a symbolic link; left as it is");
        return;
    }
    long length = read_message(file);
    act_on_verdict(file, path, message_verdict(message_buffer.data(), length, settings), settings);
    dos_close(file);
}

void scan_found_files(const ScanSettings& settings)
{
    std::string pattern = settings.message_path + "????????.MSG";
    DosSearch search;
    std::string name, path;
    int found = dos_find_first(pattern, search, name);
    if (!found && dos_search_failed(search)) {
        std::string why = "the message area " + visible_text(settings.message_path) +
                          " cannot be read: " + dos_error_text();
        write_after_output("veltmora: " + why + "\n");
        log_line(LogPriority::error, why);
        return;
    }
    // A signal waits for a few messages at most: asking for it after each
    // would cost the scan a call per message.
    constexpr int names_between_signal_checks = 64;
    for (int seen = 0; found; found = dos_find_next(search, name)) {
        if (++seen % names_between_signal_checks == 0)
            take_held_ending_signal();
        write_progress_dot();
        if (!begins_with_digit(name))
            continue;
        path.assign(settings.message_path).append(name);
        scan_message_file(search, name, path, settings);
    }
}

} // namespace

int scan_message_area()
{
    // Signals wait between messages, where every message changed so far has
    // its report printed (take_held_ending_signal).
    SignalsHeldBack between_messages;
    write_after_output("\n"); // the dots start after the loader's lines in a shared log
    try {
        ScanSettings settings;
        read_scan_settings(settings);
        scan_found_files(settings);
    } catch (const std::bad_alloc&) {
        // The listing and every text of the scan are gone with the unwinding;
        // each message was written whole with its report, or not at all.
        write_after_output("veltmora: out of memory while scanning the message area\n");
        log_line(LogPriority::error, "out of memory while scanning the message area");
    }
    // Every report is out before a signal that comes from here on acts.
    flush_progress();
    take_held_ending_signal();
    return -1;
}
