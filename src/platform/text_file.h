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
    std::string buffer;     // not yet written
    bool failed = false;    // some write failed; the file is not whole
    std::string draft_path; // a draft's own host name, until it takes its place
};

/// Opens an existing text file for reading; 1 on success.
int text_open_read(std::string_view dos_path, TextReader& reader);

/// Like fgets: the text up to and including the next line feed, at most
/// max_chars characters. Gives 0 when nothing is left.
int text_read_line(TextReader& reader, std::string& line, std::size_t max_chars);

/// Writes text, each line feed as CR LF.
void text_write(TextWriter& writer, std::string_view text);

/// Creates a draft: a new text file in the directory of dos_path under a name
/// of its own (dos_create_beside), so that it never opens a file that another
/// process made; 1 on success.
int text_create_draft(std::string_view dos_path, TextWriter& writer);

/// Writes out and closes the draft, flushed to disk, and renames it over
/// dos_path; 1 when every step succeeded. Otherwise the draft is removed and
/// dos_error_text() tells why.
int text_commit_draft(TextWriter& writer, std::string_view dos_path);

/// Closes and removes the draft.
void text_discard_draft(TextWriter& writer);
