/*
 * Checks the header of a classic netCDF file before the library opens it.
 * netcdf_classic_header_problem reads the magic bytes and the file's size, then hands a
 * HeaderCursor to walk, which steps in file order through the record count, the dimensions, the
 * global attributes and the variables. Each count is checked against the bytes the file has left
 * before anything is read for it. A damaged header throws a Refused carrying a description and a
 * byte position, and the entry point turns that into a message naming the file. The cursor fetches
 * the file in growing chunks, never past the file's size or kNetcdfHeaderCap.
 */
#include "gridio/netcdf_header_check.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <istream>
#include <vector>

#include "core/file_open.h"

namespace {

// Tag word of an empty list; list_count accepts it only together with a count of zero.
constexpr std::uint32_t kAbsent = 0x00;
constexpr std::uint32_t kDimensionTag = 0x0A;
constexpr std::uint32_t kVariableTag = 0x0B;
constexpr std::uint32_t kAttributeTag = 0x0C;
constexpr std::uint64_t kMaxName = 256;  // NC_MAX_NAME, the binding's buffer
// Size of the cursor's first chunk, 64 KiB, so a small header takes one read.
constexpr std::size_t kFirstRead = std::size_t{64} << 10;

// Thrown only inside this file; netcdf_classic_header_problem catches it and puts the file's name
// in front of the text.
struct Refused {
    std::string what;
};

// Lowercase hex without leading zeros, built from the lowest nibble up: 10 gives "0xa", and 0
// gives "0x0" because the loop always runs once.
std::string hex(std::uint64_t v) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    do {
        text.insert(text.begin(), digits[v & 15]);
        v >>= 4;
    } while (v != 0);
    return "0x" + text;
}

// Rounds up to a multiple of 4, as names and attribute values are padded: 5 gives 8, 8 stays 8, 0
// stays 0.
std::uint64_t padded(std::uint64_t n) { return (n + 3) / 4 * 4; }

// Reads the header front to back, fetching more of the file only as far as
// the header reaches, never past the file or the cap.
class HeaderCursor {
public:
    // Counts take 8 bytes in version 5 and 4 otherwise; offsets take 4 bytes only in version 1.
    // pos starts at 0, so the stream must stand at the file's first byte.
    HeaderCursor(std::istream& in, std::uint64_t fileBytes, int version)
        : countBytes(version == 5 ? 8 : 4), offsetBytes(version == 1 ? 4 : 8), in(in), fileBytes(fileBytes) {}

    const int countBytes;   // counts, lengths, dimension ids, vsize
    const int offsetBytes;  // begin of a variable

    std::uint64_t at() const { return pos; }
    // Cannot underflow, because take checks n against left before it moves pos.
    std::uint64_t left() const { return fileBytes - pos; }

    // The pointer returned stays valid only until the next take, since a resize may move the
    // buffer. The file's end is checked before the cap, so a header cut short is reported as such,
    // not as too large.
    const unsigned char* take(std::uint64_t n, const std::string& what) {
        if (n > left())
            throw Refused{what + " at byte " + std::to_string(pos) + " runs past the end of the file"};
        if (pos + n > kNetcdfHeaderCap)
            throw Refused{"header larger than " + std::to_string(kNetcdfHeaderCap >> 20) + " MiB"};
        if (pos + n > buffer.size()) {
            // Grows to the need, to twice the buffer or to 64 KiB, whichever is most, capped by
            // the file and the header cap: with an empty buffer and pos + n = 12 on a 100 KiB
            // file, want is 64 KiB; a later need of 70 KiB gives min(100 KiB, 128 KiB) = 100 KiB.
            const std::uint64_t want = std::min<std::uint64_t>(
                {fileBytes, kNetcdfHeaderCap, std::max<std::uint64_t>({pos + n, 2 * buffer.size(), kFirstRead})});
            const std::size_t had = buffer.size();
            buffer.resize(static_cast<std::size_t>(want));
            in.read(reinterpret_cast<char*>(buffer.data() + had), static_cast<std::streamsize>(want - had));
            // A short read stops the walk even though the size check above passed.
            if (static_cast<std::uint64_t>(in.gcount()) != want - had) throw Refused{"cannot read the header"};
        }
        const unsigned char* p = buffer.data() + pos;
        pos += n;
        return p;
    }

    std::uint64_t integer(int bytes, const std::string& what) {
        const unsigned char* p = take(static_cast<std::uint64_t>(bytes), what);
        std::uint64_t v = 0;
        // Big-endian, as the classic format stores its integers.
        for (int k = 0; k < bytes; ++k) v = v << 8 | p[k];
        return v;
    }
    std::uint64_t word(const std::string& what) { return integer(4, what); }
    std::uint64_t count(const std::string& what) { return integer(countBytes, what); }

    // A count of items of at least itemBytes each must fit in what is left.
    void fits(std::uint64_t n, std::uint64_t itemBytes, const std::string& what) const {
        // Divides instead of multiplying, so a huge count cannot overflow: 1000 items of 12 bytes
        // with 11,000 bytes left is refused.
        if (n > left() / itemBytes)
            throw Refused{what + " " + std::to_string(n) + " before byte " + std::to_string(pos) +
                          " needs more bytes than the file holds"};
    }

private:
    std::istream& in;
    const std::uint64_t fileBytes;
    std::uint64_t pos = 0;
    std::vector<unsigned char> buffer;
};

// Bytes of one value of an external type, 0 for a type the version lacks.
std::uint64_t type_size(std::uint64_t type, int version) {
    // Types 1 to 6 exist in every version; 7 to 11 only in version 5.
    switch (type) {
        case 1: case 2: return 1;  // byte, char
        case 3: return 2;          // short
        case 4: case 5: return 4;  // int, float
        case 6: return 8;          // double
        default: break;
    }
    if (version != 5) return 0;
    switch (type) {
        case 7: return 1;            // ubyte
        case 8: return 2;            // ushort
        case 9: return 4;            // uint
        case 10: case 11: return 8;  // int64, uint64
        default: return 0;
    }
}

// what names the items in plural ("dimensions", "attributes of variable 2").
std::uint64_t list_count(HeaderCursor& c, std::uint32_t tag, const std::string& what, std::uint64_t itemBytes) {
    // Both the tag and the count are read before either is judged. A zero tag with a zero count is
    // an empty list, and the count must fit in what is left at itemBytes per item.
    const std::uint64_t start = c.at();
    const std::uint64_t found = c.word("tag of the list of " + what);
    const std::uint64_t n = c.count("count of " + what);
    if (found != kAbsent && found != tag)
        throw Refused{"unknown tag " + hex(found) + " at byte " + std::to_string(start) + " where the list of " +
                      what + " starts"};
    if (found == kAbsent && n != 0)
        throw Refused{"absent list of " + what + " at byte " + std::to_string(start) + " with a count of " +
                      std::to_string(n)};
    c.fits(n, itemBytes, "count of " + what);
    return n;
}

// Refuses a length over kMaxName before taking it, then skips the name and its padding without
// looking at the text.
void name(HeaderCursor& c, const std::string& what) {
    const std::uint64_t start = c.at();
    const std::uint64_t n = c.count("name length of " + what);
    if (n > kMaxName)
        throw Refused{"name of " + what + " at byte " + std::to_string(start) + " is " + std::to_string(n) +
                      " bytes long (at most " + std::to_string(kMaxName) + ")"};
    c.take(padded(n), "name of " + what);
}

void attributes(HeaderCursor& c, int version, const std::string& owner) {
    // Least bytes an attribute takes, with an empty name and no values: name length, value count
    // and type word, which is 12 bytes with 4-byte counts and 20 with 8-byte counts.
    const std::uint64_t itemBytes = 2 * static_cast<std::uint64_t>(c.countBytes) + 4;
    const std::uint64_t n = list_count(c, kAttributeTag, "attributes" + owner, itemBytes);
    for (std::uint64_t k = 0; k < n; ++k) {
        const std::string what = "attribute " + std::to_string(k) + owner;
        name(c, what);
        const std::uint64_t start = c.at();
        const std::uint64_t type = c.word("type of " + what);
        const std::uint64_t size = type_size(type, version);
        if (size == 0)
            throw Refused{"unknown type " + std::to_string(type) + " of " + what + " at byte " + std::to_string(start)};
        const std::uint64_t values = c.count("value count of " + what);
        // Checked before the multiplication below, so values * size cannot overflow.
        c.fits(values, size, "value count of " + what);
        c.take(padded(values * size), "values of " + what);
    }
}

// Lengths, sizes and begin offsets are read only to move the cursor on; their values are not
// checked.
void walk(HeaderCursor& c, int version) {
    c.take(4, "magic number");
    c.count("record count");
    const std::uint64_t cb = static_cast<std::uint64_t>(c.countBytes);
    // Each dimension takes at least a name length and a length: 8 bytes, or 16 in version 5.
    const std::uint64_t dims = list_count(c, kDimensionTag, "dimensions", 2 * cb);
    for (std::uint64_t k = 0; k < dims; ++k) {
        const std::string what = "dimension " + std::to_string(k);
        name(c, what);
        c.count("length of " + what);
    }
    attributes(c, version, " of the file");
    // Least bytes a variable takes, with four counts, the attribute tag, the type word and the
    // begin offset: 16 + 8 + 4 = 28 in version 1 and 32 + 8 + 8 = 48 in version 5.
    const std::uint64_t varBytes = 4 * cb + 8 + static_cast<std::uint64_t>(c.offsetBytes);
    const std::uint64_t vars = list_count(c, kVariableTag, "variables", varBytes);
    for (std::uint64_t k = 0; k < vars; ++k) {
        const std::string what = "variable " + std::to_string(k);
        name(c, what);
        const std::uint64_t rank = c.count("dimension count of " + what);
        c.fits(rank, cb, "dimension count of " + what);
        for (std::uint64_t d = 0; d < rank; ++d) {
            const std::uint64_t start = c.at();
            const std::uint64_t id = c.count("dimension id of " + what);
            // Ids index the dimension list read above, so an id equal to dims is already out of
            // range.
            if (id >= dims)
                throw Refused{"dimension id " + std::to_string(id) + " of " + what + " at byte " +
                              std::to_string(start) + " is out of range (" + std::to_string(dims) + " dimensions)"};
        }
        attributes(c, version, " of " + what);
        const std::uint64_t start = c.at();
        const std::uint64_t type = c.word("type of " + what);
        if (type_size(type, version) == 0)
            throw Refused{"unknown type " + std::to_string(type) + " of " + what + " at byte " + std::to_string(start)};
        c.count("size of " + what);
        c.integer(c.offsetBytes, "begin of " + what);
    }
}

}  // namespace

// Returns empty for anything that is not a CDF file of version 1, 2 or 5, leaving that case to the
// library. The stream is rewound so that the cursor's positions count from byte 0.
std::string netcdf_classic_header_problem(const std::string& file) {
    InputFileStream in(open_for_reading(file));
    if (!in) return std::string();
    char magic[4] = {};
    if (!in.read(magic, 4)) return std::string();
    // The fourth magic byte is the version, taken as a raw byte value.
    const int version = magic[3];
    if (magic[0] != 'C' || magic[1] != 'D' || magic[2] != 'F' || (version != 1 && version != 2 && version != 5))
        return std::string();
    std::error_code ec;
    const std::uint64_t bytes = std::filesystem::file_size(file, ec);
    if (ec) return "cannot tell the size of netCDF file \"" + file + "\"";
    in.seekg(0);
    HeaderCursor cursor(in, bytes, version);
    try {
        walk(cursor, version);
    } catch (const Refused& r) {
        return "damaged header of netCDF file \"" + file + "\": " + r.what;
    }
    return std::string();
}
