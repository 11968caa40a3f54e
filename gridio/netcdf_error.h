#pragma once
// Shared by the netCDF reader and writer: library failures as one exception
// type, and their message without the source position the C++ binding adds.
#include <netcdf>
#include <string>

namespace netcdf_detail {

inline std::string message(const netCDF::exceptions::NcException& e) {
    std::string text = e.what();
    std::size_t pos = text.find("\nfile: ");
    if (pos != std::string::npos) text.erase(pos);
    return text;
}

// Raises a library status the binding would not raise itself (a name that is
// missing, a position out of range) or a text of our own.
[[noreturn]] inline void raise(int status) {
    throw netCDF::exceptions::NcException(status, nc_strerror(status), "", 0);
}
[[noreturn]] inline void raise(const std::string& text) {
    throw netCDF::exceptions::NcException(text.c_str(), "", 0);
}

}  // namespace netcdf_detail
