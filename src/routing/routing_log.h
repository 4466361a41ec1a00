// The system log lines of the routing step: which file gave the rules, how
// many of its lines could not be deciphered, and what went wrong.
#pragma once

#include <string>

void log_routing_compiled(const std::string& routing_file, const std::string& parameter_file,
                          int undeciphered_lines);

void log_routing_read(const std::string& parameter_file, int undeciphered_lines);

/// An error of the routing step, in words of its own.
void log_routing_error(const std::string& text);
