// MS-DOS text streams over file handles: CRs dropped and Ctrl-Z as the end
// when reading, CR LF line ends when writing, read and written in blocks.
#include "platform/text_file.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace
{

constexpr std::size_t block_size = 65536;
constexpr char ctrl_z = 0x1A;

// Appends a block to the read-ahead without its CRs; a Ctrl-Z ends the text.
// The text between two CRs goes in one piece.
void take_block(TextReader& reader, const std::uint8_t* bytes, std::size_t count)
{
    std::string_view text(reinterpret_cast<const char*>(bytes), count);
    std::size_t end = text.find(ctrl_z);
    if (end != std::string_view::npos) {
        text = text.substr(0, end);
        reader.at_end = true;
    }
    for (std::size_t cr; (cr = text.find('\r')) != std::string_view::npos;) {
        reader.buffer.append(text.substr(0, cr));
        text.remove_prefix(cr + 1);
    }
    reader.buffer.append(text);
}

// Reads blocks until some text is ahead or the file has ended.
void fill_buffer(TextReader& reader)
{
    reader.buffer.erase(0, reader.position);
    reader.position = 0;
    static std::uint8_t block[block_size];
    while (reader.buffer.empty() && !reader.at_end) {
        long got = dos_read(reader.file, block, block_size);
        if (got <= 0) {
            reader.at_end = true;
            reader.failed = got < 0;
            return;
        }
        take_block(reader, block, std::size_t(got));
    }
}

void write_out(TextWriter& writer)
{
    if (writer.used == 0)
        return;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(writer.buffer.data());
    if (!writer.file.is_open() || !dos_write(writer.file, bytes, writer.used))
        writer.failed = true;
    writer.used = 0;
}

// Bytes as they go to the file, in blocks.
void put_bytes(TextWriter& writer, std::string_view bytes)
{
    while (!bytes.empty()) {
        std::size_t count = std::min(bytes.size(), block_size);
        bytes.copy(text_room(writer, count), count);
        writer.used += count;
        bytes.remove_prefix(count);
    }
}

} // namespace

int text_open_read(std::string_view dos_path, TextReader& reader)
{
    reader.file = dos_open(dos_path, DosAccess::read_only);
    reader.buffer.clear();
    reader.position = 0;
    reader.at_end = false;
    reader.failed = false;
    return reader.file.is_open() ? 1 : 0;
}

int text_read_line(TextReader& reader, std::string& line, std::size_t max_chars)
{
    std::string_view piece;
    int got = text_read_line_view(reader, piece, line, max_chars);
    if (piece.data() != line.data())
        line.assign(piece);
    return got;
}

int text_read_line_view(TextReader& reader, std::string_view& line, std::string& spill,
                        std::size_t max_chars)
{
    // A line that lies whole in what is read ahead is given where it lies.
    std::string_view ahead = std::string_view(reader.buffer).substr(reader.position);
    ahead = ahead.substr(0, max_chars);
    std::size_t line_end = ahead.find('\n');
    if (max_chars > 0 && (line_end != std::string_view::npos || ahead.size() == max_chars)) {
        std::size_t taken = line_end == std::string_view::npos ? ahead.size() : line_end + 1;
        line = ahead.substr(0, taken);
        reader.position += taken;
        return 1;
    }
    spill.clear();
    while (spill.size() < max_chars) {
        if (reader.position >= reader.buffer.size()) {
            fill_buffer(reader);
            if (reader.buffer.empty())
                break;
        }
        // The rest of the line, or of what is read ahead, in one piece.
        ahead = std::string_view(reader.buffer).substr(reader.position);
        ahead = ahead.substr(0, max_chars - spill.size());
        line_end = ahead.find('\n');
        std::size_t taken = line_end == std::string_view::npos ? ahead.size() : line_end + 1;
        spill.append(ahead.substr(0, taken));
        reader.position += taken;
        if (line_end != std::string_view::npos)
            break;
    }
    line = spill;
    return spill.empty() ? 0 : 1;
}

void text_write(TextWriter& writer, std::string_view text)
{
    for (std::size_t line_end; (line_end = text.find('\n')) != std::string_view::npos;) {
        put_bytes(writer, text.substr(0, line_end));
        put_bytes(writer, "\r\n");
        text.remove_prefix(line_end + 1);
    }
    put_bytes(writer, text);
}

char* text_room(TextWriter& writer, std::size_t count)
{
    if (writer.buffer.size() - writer.used < count) {
        write_out(writer);
        if (writer.buffer.size() < std::max(count, block_size))
            writer.buffer.resize(std::max(count, block_size));
    }
    return writer.buffer.data() + writer.used;
}

char* text_room_end(TextWriter& writer)
{
    return writer.buffer.data() + writer.buffer.size();
}

void text_room_used(TextWriter& writer, const char* end)
{
    writer.used = std::size_t(end - writer.buffer.data());
}

void text_read_from(DosFile file, TextReader& reader)
{
    reader.file = std::move(file);
    reader.buffer.clear();
    reader.position = 0;
    reader.at_end = false;
    reader.failed = false;
}

int text_create_draft_at(const DosFile& directory, const std::string& name, TextWriter& writer)
{
    writer.directory = &directory;
    writer.file = dos_create_draft_at(directory, name, writer.draft_name);
    writer.used = 0;
    writer.failed = !writer.file.is_open();
    if (writer.failed)
        writer.draft_name.clear();
    return writer.file.is_open() ? 1 : 0;
}

int text_finish_draft(TextWriter& writer)
{
    write_out(writer);
    bool whole = writer.file.is_open() && !writer.failed && dos_flush_to_disk(writer.file);
    if (writer.file.is_open() && !dos_close(writer.file))
        whole = false;
    if (whole)
        return 1;
    text_discard_draft(writer); // the reason of the failure stays the one kept
    return 0;
}

int text_place_draft(TextWriter& writer, const std::string& name)
{
    if (writer.directory != nullptr && !writer.draft_name.empty() &&
        dos_replace_at(*writer.directory, writer.draft_name, name)) {
        writer.draft_name.clear();
        return 1;
    }
    text_discard_draft(writer);
    return 0;
}

void text_discard_draft(TextWriter& writer)
{
    writer.used = 0;
    if (writer.file.is_open())
        dos_close(writer.file);
    if (writer.directory != nullptr && !writer.draft_name.empty())
        dos_remove_own_at(*writer.directory, writer.draft_name);
    writer.draft_name.clear();
}
