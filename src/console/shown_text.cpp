// Remote texts made visible: a control byte reaches the terminal only as the
// caret form that names it.
#include "console/shown_text.h"

namespace
{

bool is_utf8_c1_control(std::string_view text, std::size_t at)
{
    return static_cast<unsigned char>(text[at]) == 0xC2 && at + 1 < text.size() &&
           static_cast<unsigned char>(text[at + 1]) >= 0x80 &&
           static_cast<unsigned char>(text[at + 1]) <= 0x9F;
}

} // namespace

std::string visible_text(std::string_view text)
{
    std::string shown;
    shown.reserve(text.size());
    std::size_t plain_from = 0; // bytes shown as they are go in whole runs
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned char byte = static_cast<unsigned char>(text[i]);
        bool c1 = is_utf8_c1_control(text, i);
        if (!c1 && byte >= 32 && byte != 127)
            continue;
        shown.append(text, plain_from, i - plain_from);
        if (c1) {
            unsigned char code = static_cast<unsigned char>(text[++i]);
            shown += "M-^";
            shown += char(code - 0x80 + 0x40);
        } else {
            shown += '^';
            shown += char(byte ^ 0x40);
        }
        plain_from = i + 1;
    }
    shown.append(text, plain_from);
    return shown;
}
