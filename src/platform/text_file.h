// MS-DOS text files: reading drops every CR and ends at a Ctrl-Z; writing
// turns every line feed into CR LF. Every write is checked.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/dos_file.h"

struct TextReader {
    DosFile file;
    std::string buffer; // bytes read ahead, CRs already dropped
    std::size_t position = 0;
    bool at_end = false; // end of file or Ctrl-Z reached
};

struct TextWriter {
    DosFile file;
    std::string buffer;  // not yet written
    bool failed = false; // some write failed; the file is not whole
};

/// Opens an existing text file for reading; 1 on success.
int text_open_read(std::string_view dos_path, TextReader& reader);

/// Like fgets: the text up to and including the next line feed, at most
/// max_chars characters. Gives 0 when nothing is left.
int text_read_line(TextReader& reader, std::string& line, std::size_t max_chars);

/// Creates (or empties) a text file for writing; 1 on success.
int text_create(std::string_view dos_path, TextWriter& writer);

/// Writes text, each line feed as CR LF.
void text_write(TextWriter& writer, std::string_view text);

/// Flushes and closes; 1 when every write and the close succeeded.
int text_close(TextWriter& writer);
