/*
 * Detects bytes outside ASCII in a text and converts UTF-8 to code page 936, with the working
 * copies held in buffers that are wiped when freed.
 */
#include "package/passwordencoding.h"

#include <iconv.h>

#include <vector>

namespace quarn::package {

bool HasNonAscii(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return true;
    }
    return false;
}

bool ToCodePage936(std::string_view utf8, SecretString& out) {
    // Clearing first leaves out empty on every failure, so utf8 must not be a view of out's own
    // bytes.
    out.clear();
    iconv_t converter = iconv_open("CP936", "UTF-8");
    if (converter == reinterpret_cast<iconv_t>(-1)) return false;

    // No character grows from UTF-8 to code page 936, so the input length is enough.
    std::vector<char, WipingAllocator<char>> input(utf8.begin(), utf8.end());
    std::vector<char, WipingAllocator<char>> output(utf8.size() + 1);
    char* in = input.data();
    std::size_t inLeft = input.size();
    char* outPtr = output.data();
    std::size_t outLeft = output.size();
    bool converted = iconv(converter, &in, &inLeft, &outPtr, &outLeft) != static_cast<size_t>(-1);
    iconv_close(converter);
    if (!converted || inLeft != 0) return false;
    // outLeft is the unused tail: for two common Chinese characters, six bytes in, the buffer has
    // seven, four are filled and three are left.
    out.assign(std::string_view(output.data(), output.size() - outLeft));
    return true;
}

}  // namespace quarn::package
