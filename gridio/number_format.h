#pragma once
// Numbers as text, fast: the grid writers format millions of values a step.

// Enough room for any value format_g writes ("-1.23457e-308" and the like).
constexpr int kFormattedGSize = 24;

// Writes value exactly as printf("%g") does in the C locale and returns the
// end of the text (no terminating zero). out needs kFormattedGSize chars.
char* format_g(char* out, double value);
