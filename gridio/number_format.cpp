#include "gridio/number_format.h"

#include <charconv>
#include <cmath>
#include <cstdint>

char* format_g(char* out, double value) {
    // Whole numbers below 1e6 are most of what grids hold (nodata, codes,
    // counts) and "%g" prints them as plain integers.
    if (value > -1e6 && value < 1e6) {
        const auto whole = static_cast<std::int32_t>(value);
        if (static_cast<double>(whole) == value) {
            if (std::signbit(value)) *out++ = '-';
            std::uint32_t u = static_cast<std::uint32_t>(whole < 0 ? -whole : whole);
            char digits[8];
            int n = 0;
            do {
                digits[n++] = static_cast<char>('0' + u % 10);
                u /= 10;
            } while (u != 0);
            while (n > 0) *out++ = digits[--n];
            return out;
        }
    }
    return std::to_chars(out, out + kFormattedGSize, value, std::chars_format::general, 6).ptr;
}
