// libFuzzer target: any bytes as the text of a sequence file. Decoding must give valid UTF-8, and the
// CP932 byte counting and cutting must agree with each other on whatever comes out.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "base/text_encoding.h"

using namespace kestrin;
using fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view raw(reinterpret_cast<const char*>(data), size);
    const std::string text = DecodeSequenceText(raw);
    Check(IsValidUtf8(text));
    const size_t length = ShiftJisLength(text);
    const size_t limit = size == 0 ? 0 : data[0];
    const size_t prefix = Utf8PrefixWithinShiftJis(text, limit);
    Check(prefix <= text.size() && ShiftJisLength(std::string_view(text).substr(0, prefix)) <= limit);
    Check(limit < length || prefix == text.size());
    const std::string back = Utf8ToCp932(text);
    Check(IsValidUtf8(Cp932ToUtf8(back)));
    for (size_t pos = 0; pos < raw.size();) NextCodePoint(raw, pos);
    return 0;
}
