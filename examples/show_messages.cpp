// Lists the messages of a NetMail area as the scan finds them: for each, its
// addresses, its attribute bits by name and its subject.
#include <cstdio>
#include <string>

#include "console/shown_text.h"
#include "netmail/message.h"
#include "platform/dos_dir.h"
#include "platform/dos_file.h"

namespace
{

// Pairs one mask of the attribute word with the name printed for it.
struct AttributeName {
    std::uint16_t bit;
    const char* name;
};

// Table order is the order in which attribute_text prints the names. The one entry without a named
// constant is given by its mask, 0x0400.
constexpr AttributeName attribute_names[] = {
    {attribute_private, "Private"},
    {attribute_crash, "Crash"},
    {attribute_recd, "Recd"},
    {attribute_sent, "Sent"},
    {attribute_file_attached, "FileAttached"},
    {attribute_in_transit, "InTransit"},
    {attribute_orphan, "Orphan"},
    {attribute_kill_sent, "KillSent"},
    {attribute_local, "Local"},
    {attribute_hold_for_pickup, "HoldForPickup"},
    {0x0400, "Bit10"},
    {attribute_file_request, "FileRequest"},
    {attribute_return_receipt_request, "ReturnReceiptRequest"},
    {attribute_is_return_receipt, "IsReturnReceipt"},
    {attribute_audit_request, "AuditRequest"},
    {attribute_file_update_req, "FileUpdateReq"},
};

// Tests the word against every table entry, so several names can come out: the Private and Local
// bits together give "Private Local", and a word of 0 gives "(none)".
std::string attribute_text(std::uint16_t attribute)
{
    std::string text;
    for (const AttributeName& a : attribute_names) {
        if ((attribute & a.bit) == 0)
            continue;
        if (!text.empty())
            text += ' ';
        text += a.name;
    }
    return text.empty() ? "(none)" : text;
}

void show_message(const std::string& name, const std::string& host_path)
{
    // The scan's own rule on names, tested before the file is opened: README.MSG gets a line in
    // the list but is never read. An empty name also ends here, as name[0] is then the terminating
    // zero.
    if (name[0] < '0' || name[0] > '9') {
        std::printf("%-11s (not opened by the scan: the name does not begin with a digit)\n",
                    name.c_str());
        return;
    }
    DosFile file = host_open(host_path, DosAccess::read_only);
    // A failed open becomes length -1, so the one test below handles it together with a short
    // file.
    long length = file.is_open() ? read_message(file) : -1;
    // The cast keeps the comparison signed. Against an unsigned header_size of the same width, -1
    // would turn into a huge number and pass.
    if (length < long(header_size)) {
        std::printf("%-11s (not a whole message header)\n", name.c_str());
        return;
    }
    // The header lies in the shared message_buffer, so it has to be printed before the next
    // message is read.
    const std::uint8_t* header = message_buffer.data();
    std::printf("%-11s %u/%u -> %u/%u  [%s]\n", name.c_str(),
                unsigned(header_word(header, orig_net_offset)),
                unsigned(header_word(header, orig_node_offset)),
                unsigned(header_word(header, dest_net_offset)),
                unsigned(header_word(header, dest_node_offset)),
                attribute_text(header_word(header, attribute_offset)).c_str());
    std::printf("%-11s subject: %s\n", "",
                visible_text(header_text(header, subject_field)).c_str());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: show_messages MESSAGE_AREA_DIRECTORY\n");
        return 2;
    }
    std::string pattern = std::string(argv[1]) + "/????????.MSG";
    DosSearch search;
    std::string name;
    // The search state carries over from one call to the next, and a result of 0 ends the loop.
    // host_directory is joined to the name with nothing between, so it must bring its own
    // separator.
    for (int found = dos_find_first(pattern, search, name); found;
         found = dos_find_next(search, name))
        show_message(name, search.host_directory + name);
    return 0;
}
