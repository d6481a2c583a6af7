// whole_output.hpp: writing an output file whole or not at all, without harming what the
// name already stands for.
#pragma once

#include <cstdint>
#include <string>

namespace host {

// How an existing symbolic link at the output's name is taken.
enum class OutputLink {
    // The name was given by the user: a link is followed to its target (and to the name it
    // points at, when dangling), which is then replaced.
    follow,
    // The name was chosen by the tool inside a folder: a link there is replaced itself,
    // so that a link planted in the folder leads no write outside it.
    replace,
};

// Writes size bytes to a temporary file in the folder of the output's final name and
// renames it over that name, so that a failed write leaves no output, never a half-written
// one, and a reader never sees a partial file. An existing file keeps its permission bits;
// a new one gets those a plain create would. What the name holds must be a regular file or
// nothing: a device, FIFO, socket or folder is refused and left as it was, without being
// opened (so a FIFO never blocks). false with why set to what is wrong, in words that
// follow the name ("is a FIFO, not a regular file; left as it is", or the system's reason).
bool write_output_file(const std::string& path, const void* bytes, size_t size, OutputLink link,
                       std::string* why);

// write_output_file with, on failure, error set to one line naming the file: "PATH: is a
// FIFO, not a regular file; left as it is" or "PATH: cannot be written (reason)".
bool write_output_line(const std::string& path, const void* bytes, size_t size, OutputLink link,
                       std::string* error);

// Whether a write_output_line call has failed in this process: a run whose screen dump
// could not be written ends with the runner's status, never the program's.
bool any_output_failed();

// Writes size bytes to standard output, whole; false with why set.
bool write_standard_output(const void* bytes, size_t size, std::string* why);

// The name the output at path is finally written under: path itself, or the last target
// of the symbolic links it starts, with link = follow. false with why set when the links
// go round or cannot be read.
bool final_output_name(const std::string& path, OutputLink link, std::string* final_name,
                       std::string* why);

// What write_output_file would refuse the output for before writing a byte ("is a FIFO,
// not a regular file; left as it is", "its symbolic links go round in a loop"), or empty.
std::string output_refusal(const std::string& path, OutputLink link);

// The refusal for an existing output that is no regular file ("is a folder, not a regular
// file; left as it is"), or empty when the name holds a regular file or nothing. The name
// is taken as it stands: a link there is not followed.
std::string refusal_of_existing_output(const std::string& final_name);

}  // namespace host
