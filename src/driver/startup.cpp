// Start-up and command dispatch: record the program's own file and the
// screen, print the banner and notice, load the settings, run one action.
#include "driver/startup.h"

#include <cstdio>
#include <string>
#include <string_view>

#include "config/config_record.h"
#include "config/setup_screen.h"
#include "console/screen.h"
#include "driver/texts.h"
#include "netmail/scan.h"
#include "platform/ascii_case.h"
#include "platform/directory_lock.h"
#include "platform/dos_file.h"
#include "platform/own_file.h"
#include "platform/process.h"
#include "platform/system_log.h"
#include "platform/terminal.h"
#include "routing/routing_files.h"
#include "routing/routing_tree.h"

namespace
{

std::uint16_t segment_for_mode(int video_mode)
{
    return video_mode == 7 ? 0xB000 : 0xB800;
}

// A program file this account may not write (the system's under /usr,
// one without write permission, another account's) still runs on the
// settings stored in it, but stores none: a first run and the setup command
// say why, and how to make a copy of the node's own.
void tell_settings_not_stored()
{
    std::string why = why_configuration_cannot_be_stored();
    if (why.empty())
        return;
    write_after_output("veltmora: settings cannot be stored in " + program_path + ": " + why +
                       ".\n  Make a node copy: install -m 755 " + program_path +
                       " ~/bin/veltmora\n  then: veltmora-settings set ~/bin/veltmora "
                       "--netmail DIR --files DIR, and run that copy.\n");
}

// A first run with no terminal took every answer of the setup screen by
// default; from cron or a service that would pass unnoticed.
void tell_settings_left_as_defaults()
{
    if (first_run != 1 || terminal_present())
        return;
    std::string why = "no terminal could answer the setup screen, so this run uses the default "
                      "settings";
    std::string cause = why_configuration_cannot_be_stored();
    if (cause.empty())
        why += "; set them with 'veltmora setup' on a terminal, or with 'veltmora-settings set'";
    else
        why += ", which cannot be stored in " + program_path + ": " + cause;
    tell_operator(LogPriority::warning, why);
}

// Two runs of one node would re-attach the same messages and rebuild the
// same files: a run takes the node's lock in its message area, which every
// run of the node meets from whatever working directory, before the routing
// step, and keeps it to its end. Where the area cannot be opened, the
// directory of the routing files is locked instead. A wait for the lock that
// runs out ends the run: the next one takes its work up.
void take_turn(const std::string& base_name)
{
    NodeLock lock = take_node_lock(field_text(configuration, message_path_field), "veltmora");
    if (lock == NodeLock::area_unavailable)
        lock = take_fallback_lock(base_name, "veltmora");
    if (lock == NodeLock::wait_ran_out)
        end_process(cannot_work_status);
}

[[noreturn]] void processing_run()
{
    open_system_log();
    catch_ending_signals();
    outlive_reader_of_output();
    tell_settings_left_as_defaults();
    RoutingRules rules;
    std::string base_name = field_text(configuration, base_name_field);
    take_turn(base_name);
    load_routing(base_name, rules);
    set_field_text(configuration, base_name_field, base_name);
    int status = scan_message_area(rules);
    // A message area that cannot be read is a run that did not do its work.
    end_process(node_lock_area().is_open() ? status : cannot_work_status);
}

} // namespace

void run_veltmora(int argc, char** argv)
{
    start_process();
    program_path = own_executable_path(argc > 0 ? argv[0] : "veltmora");
    std::string command = argc > 1 ? ascii_lowered(argv[1]) : std::string();
    video_segment = segment_for_mode(get_video_mode());

    show_banner();
    show_notice();
    load_configuration();
    if (first_run == 1)
        tell_settings_not_stored();

    if (argc <= 1)
        processing_run();
    if (command == "setup") {
        run_setup();
        if (first_run != 1)
            tell_settings_not_stored();
        end_process(0);
    }
    if (command == "help")
        show_help();
    show_usage();
    end_process(0);
}
