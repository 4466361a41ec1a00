// MS-DOS text streams over file handles: CRs dropped and Ctrl-Z as the end
// when reading, CR LF line ends when writing, read and written in blocks.
#include "platform/text_file.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

namespace
{

constexpr std::size_t block_size = 65536;
constexpr char ctrl_z = 0x1A;

// The text of count bytes without its CRs, moved to the front in place; its
// new size. The text between two CRs moves in one piece.
std::size_t drop_carriage_returns(char* text, std::size_t count)
{
    const char* end = text + count;
    auto* out = static_cast<char*>(std::memchr(text, '\r', count));
    if (out == nullptr)
        return count;
    for (const char* in = out + 1; in < end;) {
        const auto* cr = static_cast<const char*>(std::memchr(in, '\r', std::size_t(end - in)));
        const char* stop = cr != nullptr ? cr : end;
        std::memmove(out, in, std::size_t(stop - in));
        out += stop - in;
        in = stop + (cr != nullptr ? 1 : 0);
    }
    return std::size_t(out - text);
}

// Reads blocks into the read-ahead until some text is there or the file has
// ended; a Ctrl-Z ends the text.
void fill_buffer(TextReader& reader)
{
    reader.position = 0;
    do {
        if (reader.at_end) {
            reader.buffer.clear();
            return;
        }
        // Over the text before: growing back to a block clears only the
        // bytes that its CRs took.
        reader.buffer.resize(block_size);
        long got = dos_read(reader.file, reinterpret_cast<std::uint8_t*>(reader.buffer.data()),
                            block_size);
        if (got <= 0) {
            reader.buffer.clear();
            reader.at_end = true;
            reader.failed = got < 0;
            return;
        }
        std::size_t count = std::size_t(got);
        if (const void* ctrl_z_at = std::memchr(reader.buffer.data(), ctrl_z, count)) {
            count = std::size_t(static_cast<const char*>(ctrl_z_at) - reader.buffer.data());
            reader.at_end = true;
        }
        reader.buffer.resize(drop_carriage_returns(reader.buffer.data(), count));
    } while (reader.buffer.empty());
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

int text_read_line_across_blocks(TextReader& reader, std::string_view& line, std::string& spill,
                                 std::size_t max_chars)
{
    spill.clear();
    while (spill.size() < max_chars) {
        if (reader.position >= reader.buffer.size()) {
            fill_buffer(reader);
            if (reader.buffer.empty())
                break;
        }
        // The rest of the line, or of what is read ahead, in one piece.
        std::string_view rest = std::string_view(reader.buffer).substr(reader.position);
        rest = rest.substr(0, max_chars - spill.size());
        std::size_t line_end = rest.find('\n');
        std::size_t taken = line_end == std::string_view::npos ? rest.size() : line_end + 1;
        spill.append(rest.substr(0, taken));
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
