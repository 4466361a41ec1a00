// Remote texts made visible: control bytes, C1 controls in UTF-8 form and
// what stays as it is.
#include "console/shown_text.h"

#include <gtest/gtest.h>

#include <string_view>

namespace
{

struct VisibleCase {
    std::string_view text;
    std::string_view shown;
};

TEST(ShownText, ControlBytesAreShownInCaretForm)
{
    constexpr VisibleCase cases[] = {
        {"Ann Sender", "Ann Sender"},
        {"\x1b[2J", "^[[2J"},
        {"A\x07"
         "B\tC\r",
         "A^GB^IC^M"},
        {"\x7f", "^?"},
        {"\x01"
         "INTL",
         "^AINTL"},
        {"\x80\xFF~ ", "\x80\xFF~ "}, // PC characters stay
        // C1 controls in their UTF-8 form; other UTF-8 and lone bytes stay.
        {"A\xC2\x9B"
         "2J",
         "AM-^[2J"},
        {"\xC2\x80\xC2\x9F", "M-^@M-^_"},
        {"\xC2\xA0\xC3\xA9\x9B\xC2", "\xC2\xA0\xC3\xA9\x9B\xC2"},
    };
    for (const VisibleCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.shown, visible_text(c.text));
    }
}

} // namespace
