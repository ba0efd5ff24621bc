/*
 * Copies text byte by byte, swapping control bytes for printable escapes. TerminalLines cuts a
 * message at its line ends and passes each piece through TerminalText, so the line ends it puts
 * back are the only raw control characters in its result.
 */
#include "base/TerminalText.h"

namespace {

void AppendHex(std::string& out, unsigned char byte) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 0xF];
}

// U+0080 to U+009F in UTF-8: C2 then 80 to 9F. A terminal reading UTF-8
// takes U+009B as CSI just as it takes ESC [.
bool IsC1At(std::string_view text, std::size_t i) {
    // The casts matter where char is signed, since 0xC2 would then compare as a negative number. A
    // C2 at the very end has no partner and is kept.
    return static_cast<unsigned char>(text[i]) == 0xC2 && i + 1 < text.size() &&
           static_cast<unsigned char>(text[i + 1]) >= 0x80 && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
}

}  // namespace

std::string TerminalText(std::string_view text, Backslash backslash) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\' && backslash == Backslash::Doubled) out += "\\\\";
        else if (c == '\t') out += "\\t";
        else if (c == '\n') out += "\\n";
        else if (byte < 0x20 || byte == 0x7F) AppendHex(out, byte);
        else if (IsC1At(text, i)) {
            // Both bytes go out here and ++i steps past the second: C2 9B becomes \xc2\x9b.
            AppendHex(out, byte);
            AppendHex(out, static_cast<unsigned char>(text[++i]));
        } else out += c;
    }
    return out;
}

std::string TerminalLines(std::string_view message) {
    std::string out;
    out.reserve(message.size());
    for (;;) {
        const std::size_t end = message.find('\n');
        out += TerminalText(message.substr(0, end));
        if (end == std::string_view::npos) return out;
        out += '\n';
        message.remove_prefix(end + 1);
    }
}
