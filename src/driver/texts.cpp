// The fixed texts: banner, maker's notice, usage, the three help pages and
// the trademark notice. All but the banner go to standard error.
#include "driver/texts.h"

#include <cstdio>

#include "console/screen.h"
#include "platform/process.h"

#ifndef VELTMORA_VERSION
// Applies only when the build defines no version itself. tool_command_line.cpp carries the same
// fallback, so change both together, or the banner and a tool's --version would disagree.
#define VELTMORA_VERSION "1.0.0"
#endif

namespace
{

// Only the banner uses this name; the usage and help pages spell it out in their own literals, so
// a change here does not reach them.
const char program_name[] = "VeltMora";
// A plain literal, printed as it stands and not derived from the version, so a new release has to
// change both.
const char release_date[] = "12/22/26";

const char notice_text[] =
    "\t\tCopyright (C) 2026 the VeltMora developers.\n"
    "\n"
    "\tVeltMora is maintained by the VeltMora developers.  See veltmora(1);\n"
    "\tREADME and the sample routing file are in share/doc/veltmora.\n"
    "\n";

// run_veltmora has no branch for the "?" listed here: any word other than setup or help, in either
// case of letters, falls through to show_usage.
const char usage_text[] =
    "\n"
    "VeltMora re-attaches files to Fido NetMail or Opus Matrix messages as\n"
    "per routing instructions from its .RTE or .PRM file.\n"
    "\n"
    "usage:  VeltMora       [re-attach files]\n"
    "   or:  VeltMora setup [to change configuration information]\n"
    "   or:  VeltMora help  [for verbose help]\n"
    "   or:  VeltMora ?     [for terse help]\n"
    "\n"
    "VeltMora is maintained by the VeltMora developers (no FidoNet node of its own).\n"
    "            See the manual page veltmora(1) and the README, sample routing\n"
    "            file, licence and changelog installed in share/doc/veltmora.\n"
    "\n";

const char trademark_text[] = "\tFido is a registered trademark of its owners.\n"
                              "\tOpus is a registered trademark of its owner.\n";

const char page_1[] =
    "\n"
    "VeltMora reattaches files to Fido Netmail or Opus Matrix messages so that\n"
    "they will be forwarded along with the messages.\n"
    "\n"
    "When first run, a new copy of VeltMora will prompt the SysOp for the\n"
    "proper disk drive and path name to the Fido Netmail or Opus Matrix message\n"
    "area, defaulting to \"C:\\Msg\\Net\\\".  Next, it will prompt similarly for\n"
    "the path to the FidoNet or Opus Matrix file area, which defaults to\n"
    "\"C:\\File\\Net\\\".  The filename used for the .RTE and .PRM files will\n"
    "then be displayed, with the option to change it.  Finally, the SysOp will\n"
    "be asked whether or not to delete messages after they are sent.\n"
    "\n"
    "This setup information may then be optionally saved by the program\n"
    "for future use.\n";

const char page_2[] =
    "\n"
    "Next, or when subsequently run, VeltMora looks for its routing info\n"
    "(FILENAME.RTE) and parameter (FILENAME.PRM) files to obtain the allowed\n"
    "routing linkages.  If VeltMora finds no routing information, it gripes a\n"
    "bit on the screen and exits.  VeltMora will NOT re-attach ANY files\n"
    "without a routing file.  You should modify the sample VELTMORA.RTE file\n"
    "to suit your specific needs.\n"
    "\n"
    "VeltMora next looks in the NetMail or Matrix message area for messages.\n"
    "A dot is displayed on the screen as each separate message is processed.\n"
    "If it finds a message that is not at its destination, is being forwarded,\n"
    "has a file attached, and has not been sent, it checks to see if its routing\n"
    "is allowed by the routing information/parameter file.  If so, Veltmora\n"
    "reattaches the files to the message and sets the delete/no_delete after\n"
    "sending flag.\n";

const char page_3[] =
    "\n"
    "Since VeltMora works on message files while they are still in the\n"
    "NetMail or Matrix message area, it should be run before OMMM or any\n"
    "other similar mail packetizer puts the files into the outbound message\n"
    "area.  VeltMora checks for files that are to be forwarded that arrived\n"
    "with an attached file.  VeltMora then cross-checks the originating and\n"
    "destination Net/Node addresses against the routing information from its\n"
    "routing information file.  If the message is from an originating address that\n"
    "is in the routing file, AND the destination address is properly keyed to\n"
    "that particular originating address, VeltMora will merrily re-attach files\n"
    "to any and all messages that meet the above criteria.\n"
    "\n"
    "VeltMora will NOT add the path information twice, nor will it re-attach\n"
    "files to messages that are tagged as already sent.\n";

} // namespace

// run_veltmora calls this before show_notice and before the settings are loaded, so it can use
// nothing from the configuration.
void show_banner()
{
    std::printf("\n\t\t%s Version %s dated %s\n\n", program_name, VELTMORA_VERSION, release_date);
}

void show_notice()
{
    write_after_output(notice_text); // after the banner when both streams share a file
}

void show_trademarks()
{
    std::fputs(trademark_text, stderr);
}

// Returns to its caller, which has to end the run: run_veltmora does so with status 0, and
// show_help after its last page.
void show_usage()
{
    // The pause comes before the text, so that what is already on the screen, the banner or the
    // last help page, can be read first.
    wait_for_enter();
    // Written with fputs and not as a printf format, so a percent sign added to the text needs no
    // escaping.
    std::fputs(usage_text, stderr);
    show_trademarks();
}

void show_help()
{
    // This list alone sets which pages are shown and in what order. A page added above must be
    // named here too, and brings one more pause with it.
    for (const char* page : {page_1, page_2, page_3}) {
        wait_for_enter();
        std::fputs(page, stderr);
    }
    show_usage();
    // Must not return: the header declares the function noreturn, and run_veltmora would otherwise
    // go on to show the usage a second time.
    end_process(0);
}
