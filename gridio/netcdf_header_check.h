#pragma once
// libnetcdf trusts the header of a classic file (CDF-1, CDF-2, CDF-5): a long
// name overruns the fixed buffer of the C++ binding, and damaged counts make
// it allocate gigabytes while opening. The header is walked here first,
// through a buffer bounded by the file, so nothing it names can be larger
// than the file that holds it.
#include <cstddef>
#include <string>

// Largest header read; larger ones are refused.
constexpr std::size_t kNetcdfHeaderCap = std::size_t{64} << 20;

// Empty when the file is no classic netCDF file (or cannot be opened; the
// library says why) or when its header is sound; otherwise what is wrong,
// naming the file.
std::string netcdf_classic_header_problem(const std::string& file);
