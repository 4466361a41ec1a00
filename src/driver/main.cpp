// VeltMora: re-attaches files to in-transit FidoNet NetMail messages.
#include "config/config_record.h"
#include "driver/startup.h"

#include <array>

namespace
{

constexpr std::array<char, signature_text.size() + 1> mark_of_program()
{
    std::array<char, signature_text.size() + 1> mark{};
    for (std::size_t i = 0; i < signature_text.size(); ++i)
        mark[i] = signature_text[i];
    return mark;
}

// veltmora-settings knows a VeltMora program that has no record yet by this
// mark in its own section.
[[gnu::used, gnu::section(".veltmora.mark")]] constexpr std::array<char, signature_text.size() + 1>
    program_mark = mark_of_program();

} // namespace

int main(int argc, char** argv)
{
    run_veltmora(argc, argv);
}
