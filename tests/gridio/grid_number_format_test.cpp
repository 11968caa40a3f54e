/*
 * Checks that format_g produces exactly the text of printf's "%g" conversion, first on hand-picked
 * edge values and then on a large random sample. Both helpers return std::string, so the results
 * compare directly. format_g fills a kFormattedGSize buffer and returns the count of characters it
 * wrote.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "gridio/number_format.h"

namespace {

std::string with_printf(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

std::string with_format_g(double v) {
    char buf[kFormattedGSize];
    // The returned length bounds the string, so the buffer needs no terminating null.
    return std::string(buf, format_g(buf, v));
}

TEST(FormatG, MatchesPrintfOnAwkwardValues) {
    const double cases[] = {0.0, -0.0, 1.0, -1.0, -9999.0, 999999.0, -999999.0, 1e6, -1e6, 1234567.0, 0.5,
                            0.1, 1e-4, 9.99999e-5, 0.0001234565, 123456.5, 123455.5, 2.5, 1e-5, 1e100,
                            -1e-300, 4.9e-324, 1.7976931348623157e308, 0.30000000000000004, 99999.95,
                            999999.5, 1e15, 2147483648.0, -2147483649.0, 3.0e-7,
                            std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN()};
    for (double v : cases) EXPECT_EQ(with_format_g(v), with_printf(v)) << "value bits of " << v;
}

TEST(FormatG, MatchesPrintfOnRandomValuesOfEveryMagnitude) {
    // A fixed seed makes a failing value reproduce on every run.
    std::mt19937_64 random(42);
    std::uniform_real_distribution<double> mantissa(-10.0, 10.0);
    std::uniform_int_distribution<int> exponent(-310, 310);
    std::uniform_int_distribution<std::uint64_t> bits;
    for (int n = 0; n < 200000; ++n) {
        const double scaled = mantissa(random) * std::pow(10.0, exponent(random));
        // ASSERT stops at the first mismatch instead of reporting thousands from the 200000
        // rounds.
        ASSERT_EQ(with_format_g(scaled), with_printf(scaled));
        // Rounded to a few decimals, as model values often are.
        const double rounded = std::round(mantissa(random) * 1e4) / 1e3;
        ASSERT_EQ(with_format_g(rounded), with_printf(rounded));
        double raw;
        // Raw 64-bit patterns cover NaNs with payloads, subnormals and every exponent; memcpy
        // reinterprets the bits without breaking aliasing rules.
        const std::uint64_t b = bits(random);
        std::memcpy(&raw, &b, sizeof raw);
        ASSERT_EQ(with_format_g(raw), with_printf(raw));
    }
}

}  // namespace
