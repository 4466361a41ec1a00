// The routing step's lines in the system log.
#include "routing/routing_log.h"

#include "platform/system_log.h"

namespace
{

std::string undeciphered_count(int lines)
{
    // Only a count of exactly 1 takes the singular: 1 gives "1 line could not be deciphered", 0
    // gives "0 lines could not be deciphered".
    return std::to_string(lines) + (lines == 1 ? " line" : " lines") + " could not be deciphered";
}

} // namespace

void log_routing_compiled(const std::string& routing_file, const std::string& parameter_file,
                          int undeciphered_lines)
{
    // The count is written even when it is 0, and undeciphered lines do not raise the priority
    // above info.
    log_line(LogPriority::info, "routing file " + routing_file + " compiled into " +
                                    parameter_file + ", " + undeciphered_count(undeciphered_lines));
}

void log_routing_read(const std::string& parameter_file, int undeciphered_lines)
{
    log_line(LogPriority::info, "parameter file " + parameter_file + " read, " +
                                    undeciphered_count(undeciphered_lines));
}

void log_routing_error(const std::string& text)
{
    // No file name is added here, so the text must already name the file concerned.
    log_line(LogPriority::error, text);
}
