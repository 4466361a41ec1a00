// Storing a handed-over message, and taking in the files that arrived with
// it under their own names.
#include "netmail/transit_import.h"

#include <algorithm>
#include <string_view>

#include "netmail/message.h"
#include "netmail/subject.h"
#include "platform/ascii_case.h"
#include "platform/directory_names.h"
#include "platform/dos_file.h"
#include "platform/dos_path.h"
#include "platform/little_endian.h"

namespace
{

// Bounds both searches for a free name, in rename_to_free() and in store_message().
constexpr int tries_for_a_name = 1000;

bool ends_with_msg(std::string_view name)
{
    // More than four characters are required, so ".msg" alone does not count and
    // next_message_number() can subtract 4 from the size of an accepted name.
    return name.size() > 4 && equal_ignoring_case(name.substr(name.size() - 4), ".msg");
}

// The number NAME.digits gives, 0 when name is not NAME and a number.
std::uint32_t suffix_number(std::string_view name, std::string_view base)
{
    // The size test demands at least one character behind the dot and keeps name[base.size()] in
    // range. For base A.ZIP, "A.ZIP.2" gives 2, while "A.ZIP.sent" and "A.ZIP.0" give 0 and so are
    // no arrivals.
    if (name.size() <= base.size() + 1 || !equal_ignoring_case(name.substr(0, base.size()), base) ||
        name[base.size()] != '.')
        return 0;
    std::uint32_t number = 0;
    for (char c : name.substr(base.size() + 1)) {
        // Tested before the multiplication, so the number stays at 999999 or below and cannot
        // overflow.
        if (c < '0' || c > '9' || number > 99999)
            return 0;
        number = number * 10 + std::uint32_t(c - '0');
    }
    return number;
}

// The last component of a name as a subject gives it.
std::string_view file_part(std::string_view name)
{
    std::size_t separator = name.find_last_of("/\\");
    return separator == std::string_view::npos ? name : name.substr(separator + 1);
}

const DirectoryEntry* entry_named(const std::vector<DirectoryEntry>& entries,
                                  std::string_view wanted)
{
    // An exact match anywhere in the list wins over an earlier entry that differs only in letter
    // case.
    for (const DirectoryEntry& entry : entries)
        if (entry.name == wanted)
            return &entry;
    for (const DirectoryEntry& entry : entries)
        if (equal_ignoring_case(entry.name, wanted))
            return &entry;
    return nullptr;
}

// The mailer's newest file for base, when it is one of base.1, base.2, ...:
// the one that got its name last, which is the one received last. A
// numbered file named in the same tick of the clock as base came after it:
// the mailer numbers a file only while base is there.
std::string newest_arrival(const std::vector<DirectoryEntry>& entries, std::string_view base)
{
    // Starts from base itself, so a numbered file has to beat it. With base at time 100, A.ZIP.1
    // at 100 and A.ZIP.2 at 90, the tie goes to A.ZIP.1; once a numbered file is chosen, only a
    // strictly later one replaces it.
    const DirectoryEntry* newest = entry_named(entries, base);
    bool numbered = false;
    for (const DirectoryEntry& entry : entries)
        if (suffix_number(entry.name, base) > 0 &&
            (newest == nullptr || entry.changed > newest->changed ||
             (!numbered && entry.changed == newest->changed))) {
            newest = &entry;
            numbered = true;
        }
    // Empty when base is the newest or no numbered file exists; take_in() then has nothing to do
    // for the name.
    return numbered ? newest->name : std::string();
}

std::string whole_file(const std::string& host_path, std::size_t limit)
{
    DosFile file = host_open(host_path, DosAccess::read_only);
    std::string bytes(limit, '\0');
    long got =
        file.is_open() ? dos_read(file, reinterpret_cast<std::uint8_t*>(bytes.data()), limit) : -1;
    // Cut to what was really read, empty after a failed open or read, so that callers can tell a
    // short file by its size.
    bytes.resize(got > 0 ? std::size_t(got) : 0);
    return bytes;
}

// Whether a message of the area, neither sent nor received, names file.
bool waited_for(const std::string& area, const std::vector<DirectoryEntry>& area_entries,
                std::string_view file)
{
    for (const DirectoryEntry& entry : area_entries) {
        if (!ends_with_msg(entry.name))
            continue;
        std::string header = whole_file(area + entry.name, header_size);
        // The header fields read below would lie beyond the end of a shorter string.
        if (header.size() < header_size)
            continue;
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(header.data());
        std::uint16_t attribute = header_word(bytes, attribute_offset);
        if ((attribute & (attribute_sent | attribute_recd)) != 0 ||
            (attribute & attribute_file_attached) == 0)
            continue;
        // Only the last component is compared, so a message already re-attached as C:\IN\A.ZIP
        // still counts as waiting for A.ZIP.
        for (std::string_view named : split_file_names(header_text(bytes, subject_field)))
            if (equal_ignoring_case(file_part(named), file))
                return true;
    }
    return false;
}

// Renames within the file area, never over a file; the first free of
// base, base.1, base.2, ... when numbered.
bool rename_to_free(const std::string& directory, const std::string& from, const std::string& base,
                    bool numbered, std::string& given)
{
    DosFile area = dos_open_searchable_directory(directory);
    // Numbered, this tries base and then base.1 to base.999; otherwise base alone. A failed rename
    // moves on only when the target name is present, as any other failure would meet the next name
    // too. The value of given is the file's new name only when true is returned.
    for (int number = 0; number < (numbered ? tries_for_a_name : 1); ++number) {
        given = number == 0 ? base : base + "." + std::to_string(number);
        if (dos_rename_at(area, from, given))
            return true;
        if (host_file_present(directory + given))
            continue;
        return false;
    }
    return false;
}

// What is to become of one attached name; false with why on a failure.
bool take_in(const std::string& file_area, const std::string& area,
             const std::vector<DirectoryEntry>& file_entries,
             const std::vector<DirectoryEntry>& area_entries, std::int64_t last_run,
             std::string_view named, Arrival& arrival, std::string& why)
{
    std::string_view file = file_part(named);
    arrival.name = std::string(named);
    arrival.stored_as = newest_arrival(file_entries, file);
    // An empty stored_as with a true result means that no newcomer was found, and the caller
    // records no arrival.
    if (arrival.stored_as.empty())
        return true;
    const DirectoryEntry* earlier = entry_named(file_entries, file);
    // Asked before the clock is consulted: a file that another message needs keeps its name
    // whatever its age, and the caller puts the newcomer's stored name into the subject.
    if (earlier != nullptr && waited_for(area, area_entries, file)) {
        arrival.subject_changed = true;
        return true;
    }
    if (earlier != nullptr && (last_run == 0 || earlier->changed > last_run)) {
        arrival.cannot_tell = true;
        return true;
    }
    // The spelling on disk is preferred to the subject's: for "a.zip" with A.ZIP in the area,
    // A.ZIP is the name to rename and the one the newcomer gets.
    std::string base = earlier != nullptr ? earlier->name : std::string(file);
    // The earlier file has to move first, because the second rename does not replace anything.
    // With A.ZIP and a newer A.ZIP.1, A.ZIP becomes A.ZIP.sent and then A.ZIP.1 becomes A.ZIP.
    if (earlier != nullptr &&
        !rename_to_free(file_area, base, base + ".sent", true, arrival.set_aside)) {
        why = "cannot set " + file_area + base + " aside (" + dos_error_text() + ")";
        return false;
    }
    std::string given;
    if (!rename_to_free(file_area, arrival.stored_as, base, false, given)) {
        why = "cannot rename " + file_area + arrival.stored_as + " to " + base + " (" +
              dos_error_text() + ")";
        return false;
    }
    return true;
}

} // namespace

std::uint16_t handed_over_attribute(std::uint16_t attribute)
{
    attribute |= attribute_in_transit | attribute_file_attached;
    // The operators work on int, hence the cast back to 16 bits.
    return std::uint16_t(
        attribute & ~(attribute_sent | attribute_local | attribute_kill_sent | attribute_recd));
}

std::string stored_message_fault(const std::string& bytes)
{
    if (bytes.size() < header_size)
        return "holds " + std::to_string(bytes.size()) + " bytes, fewer than the " +
               std::to_string(header_size) + " of a message header";
    const auto* header = reinterpret_cast<const std::uint8_t*>(bytes.data());
    // A text as long as its field leaves no room for the closing zero byte. The size test above
    // must come first, since these fields are read straight from the bytes.
    for (TextField field :
         {from_user_name_field, to_user_name_field, subject_field, date_time_field})
        if (header_text(header, field).size() >= field.width)
            return "is not a stored message (a header text runs past its field)";
    if (header_text(header, date_time_field).empty())
        return "is not a stored message (its date field is empty)";
    return {};
}

std::uint32_t next_message_number(const std::vector<std::string>& names)
{
    // Starting at 1 makes 2 the first number of an empty area.
    std::uint32_t highest = 1;
    for (const std::string& name : names) {
        if (!ends_with_msg(name))
            continue;
        std::uint32_t number = 0;
        std::size_t digits = 0;
        // Stops once the number has nine digits, so it stays at 999999999 or below and fits 32
        // bits; store_message() then refuses the result as too large. Digits need not fill the
        // name: "12.msg" and "15a.msg" together give 16.
        while (digits < name.size() - 4 && name[digits] >= '0' && name[digits] <= '9' &&
               number < 100000000)
            number = number * 10 + std::uint32_t(name[digits++] - '0');
        if (digits > 0)
            highest = std::max(highest, number);
    }
    return highest + 1;
}

int store_message(const std::string& area, const std::string& bytes, std::string& stored_path,
                  std::string& why)
{
    std::vector<DirectoryEntry> entries;
    // The sentence is begun here, and each failure below adds its cause and the closing bracket.
    // After a success the text is left unfinished, so it has meaning only with a result of 0.
    why = "cannot store the message in " + area + " (";
    if (!regular_files(area, entries)) {
        why += dos_error_text() + ")";
        return 0;
    }
    std::vector<std::string> names;
    names.reserve(entries.size());
    for (const DirectoryEntry& entry : entries)
        names.push_back(entry.name);
    std::uint32_t number = next_message_number(names);
    if (number > largest_message_number) {
        why += "the next number, " + std::to_string(number) +
               ", has more than eight digits; renumber the area)";
        return 0;
    }
    DosFile directory = dos_open_searchable_directory(area);
    std::string draft;
    DosFile file = dos_create_draft_at(directory, std::to_string(number) + ".msg", draft);
    if (!file.is_open()) {
        why += dos_error_text() + ")";
        return 0;
    }
    // Written, flushed and closed before the rename, so the message's number never shows a
    // half-written file. The first step that fails skips the rest.
    if (!dos_write(file, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()) ||
        !dos_flush_to_disk(file) || !dos_close(file)) {
        why += dos_error_text() + ")";
        dos_remove_own_at(directory, draft);
        return 0;
    }
    // The directory was listed earlier, so the number may have been taken since. A name found
    // present leads to the next number with the same draft; any other rename failure ends the
    // loop.
    for (int attempt = 0; attempt < tries_for_a_name && number <= largest_message_number;
         ++attempt, ++number) {
        std::string name = std::to_string(number) + ".msg";
        stored_path = area + name;
        if (dos_rename_at(directory, draft, name)) {
            // Flushing the file covered its contents; the new name is an entry of the directory,
            // which needs a flush of its own.
            flush_directory_to_disk(area);
            return 1;
        }
        if (!dos_name_present_at(directory, name))
            break;
    }
    // The cause is put together before the draft is removed, so that it tells of the failed rename
    // and not of the removal.
    why += (number > largest_message_number ? std::string("no number of eight digits is free")
                                            : dos_error_text()) +
           ")";
    dos_remove_own_at(directory, draft);
    return 0;
}

int take_in_arrivals(const std::string& file_area, const std::string& area, std::string& bytes,
                     std::int64_t last_run, std::vector<Arrival>& arrivals, std::string& why)
{
    std::vector<DirectoryEntry> file_entries, area_entries;
    if (!regular_files(file_area, file_entries)) {
        why = "cannot read the file area " + file_area + " (" + dos_error_text() + ")";
        return 0;
    }
    regular_files(area, area_entries);
    // Points into bytes, which must already hold a full header, as stored_message_fault() tests,
    // and must not change size while the pointer is in use.
    auto* header = reinterpret_cast<std::uint8_t*>(bytes.data());
    // A copy, so the names split from it do not depend on the header that put_subject() overwrites
    // at the end.
    std::string subject(header_text(header, subject_field));
    std::vector<std::string> given;
    bool changed = false;
    for (std::string_view named : split_file_names(subject)) {
        Arrival arrival;
        // A name leading out of the file area is not looked up or renamed, but it keeps its place
        // in the subject.
        if (!leaves_file_area(named) &&
            !take_in(file_area, area, file_entries, area_entries, last_run, named, arrival, why))
            return 0;
        changed = changed || arrival.subject_changed;
        given.push_back(arrival.subject_changed ? arrival.stored_as : std::string(named));
        if (!arrival.stored_as.empty())
            arrivals.push_back(arrival);
    }
    // With no name changed the subject stays byte for byte as it came, commas and repeated blanks
    // included. A rebuilt one is joined by single blanks: "A.ZIP, B.ZIP" with a newcomer A.ZIP.1
    // becomes "A.ZIP.1 B.ZIP".
    if (!changed)
        return 1;
    std::string rebuilt;
    for (const std::string& name : given)
        rebuilt += (rebuilt.empty() ? "" : " ") + name;
    // Stored names are longer than those given, so a subject that fitted before may not fit now,
    // and put_subject() copies without a check.
    if (rebuilt.size() > subject_capacity) {
        why = "the subject naming the files as stored (" + rebuilt + ") would not fit";
        return 0;
    }
    put_subject(header, rebuilt);
    return 1;
}
