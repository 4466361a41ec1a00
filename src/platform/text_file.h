// MS-DOS text files: reading drops every CR and ends at a Ctrl-Z; writing
// turns every line feed into CR LF. Every write is checked.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_file.h"

struct TextReader {
    DosFile file;
    std::string buffer; // bytes read ahead, CRs already dropped
    std::size_t position = 0;
    bool at_end = false; // end of file or Ctrl-Z reached
    bool failed = false; // a read failed: the text ends there, short of the file's end
};

struct TextWriter {
    DosFile file;
    std::vector<char> buffer; // its first used bytes are not yet written
    std::size_t used = 0;
    bool failed = false;                // some write failed; the file is not whole
    std::string draft_name;             // a draft's own name, until it takes its place
    const DosFile* directory = nullptr; // the draft's directory
};

/// Opens an existing text file for reading; 1 on success.
int text_open_read(std::string_view dos_path, TextReader& reader);

/// Like fgets: the text up to and including the next line feed, at most
/// max_chars characters. Gives 0 when nothing is left.
int text_read_line(TextReader& reader, std::string& line, std::size_t max_chars);

/// text_read_line_view for a line that does not lie whole in the read-ahead.
int text_read_line_across_blocks(TextReader& reader, std::string_view& line, std::string& spill,
                                 std::size_t max_chars);

/// The same line as a view: into the read-ahead when the line lies whole in
/// it, else into spill; valid until the next read. Gives 0 when nothing is
/// left. Inline: the parameter file is read a line at a time.
inline int text_read_line_view(TextReader& reader, std::string_view& line, std::string& spill,
                               std::size_t max_chars)
{
    const char* ahead = reader.buffer.data() + reader.position;
    std::size_t span = std::min(reader.buffer.size() - reader.position, max_chars);
    const void* found = span == 0 ? nullptr : std::memchr(ahead, '\n', span);
    if (max_chars > 0 && (found != nullptr || span == max_chars)) {
        std::size_t taken =
            found == nullptr ? span : std::size_t(static_cast<const char*>(found) - ahead) + 1;
        line = std::string_view(ahead, taken);
        reader.position += taken;
        return 1;
    }
    return text_read_line_across_blocks(reader, line, spill, max_chars);
}

/// What is read ahead of the next line, CRs dropped: valid until the next read.
inline std::string_view text_read_ahead(const TextReader& reader)
{
    return std::string_view(reader.buffer).substr(reader.position);
}

/// Writes text, each line feed as CR LF.
void text_write(TextWriter& writer, std::string_view text);

/// Room for count bytes of text as it goes to the file (its line ends
/// already CR LF), after what is already written; text_room_used tells
/// where what was put there ends. Valid until the next write.
/// text_room_end tells where the room ends: often well past count bytes.
char* text_room(TextWriter& writer, std::size_t count);
char* text_room_end(TextWriter& writer);
void text_room_used(TextWriter& writer, const char* end);

/// Reads an open file as text.
void text_read_from(DosFile file, TextReader& reader);

/// Creates a draft to replace the file of that plain name in an open
/// directory (dos_create_draft_at); 1 on success. The directory must outlive
/// the writer.
int text_create_draft_at(const DosFile& directory, const std::string& name, TextWriter& writer);

/// Writes out and closes the draft, flushed to disk; 1 when every write, the
/// flush and the close succeeded. Otherwise the draft is removed and
/// dos_error_text() tells why.
int text_finish_draft(TextWriter& writer);

/// Gives the finished draft the name it was made for, over the file of that
/// name; 1 on success. Otherwise the draft is removed.
int text_place_draft(TextWriter& writer, const std::string& name);

/// Closes and removes the draft.
void text_discard_draft(TextWriter& writer);
