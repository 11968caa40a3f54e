// The GIF reader: pictures made by ImageMagick decode to the indices GDAL
// reads; small hand-made streams pin the LZW corner cases and the failures;
// broken files end with 22 in bounded time.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <iterator>
#include <random>

#include "gridio/gif_reader.h"
#include "gridio/resample.h"
#include "tests/gridio/netcdf_gif_helpers.h"

using gridio_test::CapturedLog;
using gridio_test::code_in_child;
using gridio_test::code_of;
using testsupport::TempDir;

namespace {

// Expands to a bare if statement, so it is used as a statement with a trailing semicolon. The name
// must be a string literal, because it is joined at compile time to " is not installed".
#define REQUIRE_TOOL(name) \
    if (!testsupport::have_tool(name)) GTEST_SKIP() << name " is not installed"

// Appends the low 16 bits of v, low byte first, which is the byte order of GIF's 16-bit fields;
// 640 gives 0x80 then 0x02.
void put16(std::string& s, int v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}

// Signature, logical screen and a global colour table of 4 entries.
std::string screen(int width, int height, const char* signature = "GIF89a") {
    std::string s = signature;
    put16(s, width);
    put16(s, height);
    s += static_cast<char>(0x81);  // global table of 2^(1+1) entries
    // Background colour index and pixel aspect ratio, both zero.
    s += '\0';
    s += '\0';
    // Four entries of three colour bytes each; their values never matter, since the reader yields
    // indices and not colours.
    s += std::string(12, '\x10');
    return s;
}

// Codes of the given widths, least significant bit first, in sub-blocks.
std::string lzw_data(const std::vector<std::pair<int, int>>& codes) {
    std::string bytes;
    // acc holds the bits not yet written out, and bits counts them. It stays below 8 between
    // codes, so with the widths used here (3 and 9) at most 16 bits are pending.
    std::uint32_t acc = 0;
    int bits = 0;
    for (auto [code, width] : codes) {
        // Each code goes above the pending bits. For w3({4, 1, 6, 5}): 4 then 1 give acc 12 with 6
        // bits; adding 6 gives 396 with 9 bits, so the byte 140 is written and acc 1 with 1 bit
        // remains; adding 5 gives 11 with 4 bits.
        acc |= static_cast<std::uint32_t>(code) << bits;
        bits += width;
        while (bits >= 8) {
            bytes += static_cast<char>(acc & 0xFF);
            acc >>= 8;
            bits -= 8;
        }
    }
    // The last partial byte is padded with zero high bits, giving 11 in the example above.
    if (bits > 0) bytes += static_cast<char>(acc & 0xFF);
    std::string blocks;
    // Sub-blocks carry at most 255 bytes each, and each is preceded by its length byte.
    for (std::size_t k = 0; k < bytes.size(); k += 255) {
        const std::string part = bytes.substr(k, 255);
        blocks += static_cast<char>(part.size());
        blocks += part;
    }
    // A zero-length block ends the data. With no codes, as in the minimum-code-size-9 case, this
    // byte is all that is written.
    return blocks + '\0';
}

// Image descriptor and data; min code size 2 unless given.
std::string image(int left, int top, int width, int height, std::uint8_t packed,
                  const std::vector<std::pair<int, int>>& codes, int minCodeSize = 2) {
    // The image separator.
    std::string s = ",";
    put16(s, left);
    put16(s, top);
    put16(s, width);
    put16(s, height);
    s += static_cast<char>(packed);
    // With bit 0x80 set, a local colour table of 3 * 2^((packed & 7) + 1) bytes follows; 0x81
    // gives 12 bytes. Bit 0x40, used in the interlace case, adds no bytes.
    if (packed & 0x80) s += std::string(3u << ((packed & 7) + 1), '\x20');
    s += static_cast<char>(minCodeSize);
    return s + lzw_data(codes);
}

// With min code size 2: clear 4, end 5, and width 3 as long as no more than
// two literals follow a clear.
std::vector<std::pair<int, int>> w3(std::initializer_list<int> codes) {
    std::vector<std::pair<int, int>> out;
    for (int c : codes) out.emplace_back(c, 3);
    return out;
}

// Rows are read from index 1 in these tests, so at(1, 1) is the top-left cell.
struct Grid {
    Grid(int nrows, int ncols, double fill) : layer(nrows, ncols, fill) {}
    ForeignLayer layer;
    double at(int row, int col) const { return layer.rows()[row][col]; }
};

// Decodes bytes written to a file into a grid of the screen's size.
Grid decode(const TempDir& dir, const std::string& bytes, double fill = 0.0) {
    // The same file name is used on every call, so each decode overwrites the previous stream.
    const std::string path = dir.file("p.gif");
    testsupport::write_file(path, bytes);
    GifGridReader reader(path);
    int width = 0, height = 0;
    // The grid takes the screen's size. Cells that no image covers keep the fill, which is why the
    // placed and clipped cases expect 9 around the image.
    reader.ReadScreenSize(width, height);
    Grid g(height, width, fill);
    reader.Decode(g.layer.rows());
    return g;
}

// Returns the GifError text, or an empty string when decoding succeeds; exceptions of any other
// type pass through.
std::string decode_error(const TempDir& dir, const std::string& bytes) {
    try {
        decode(dir, bytes);
    } catch (const GifError& e) {
        return e.what();
    }
    return "";
}

// A grey picture of deterministic noise or bands, as a PGM for convert.
std::string pgm(int width, int height, bool noise) {
    // A binary PGM header, followed by one byte per pixel in row order.
    std::string s = "P5 " + std::to_string(width) + " " + std::to_string(height) + " 255\n";
    // The fixed seed makes every run convert the same picture.
    std::mt19937 random(12345);
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c)
            s += static_cast<char>(noise ? random() % 256 : (r * 7 + c * 3) % 251);
    return s;
}

}  // namespace

TEST(GifReader, ImageMagickPicturesDecodeToTheIndicesGdalReads) {
    REQUIRE_TOOL("convert");
    TempDir dir;
    struct Case {
        const char* name;
        int width, height;
        bool noise;
        std::vector<std::string> options;
        const char* prefix;
        int left, top;  // where the image lies on the screen
    };
    const Case cases[] = {
        {"bands", 37, 23, false, {}, "", 0, 0},
        {"bands87", 37, 23, false, {}, "GIF87:", 0, 0},
        {"noise", 640, 480, true, {}, "", 0, 0},  // 12-bit codes and clear codes
        {"noise_interlaced", 333, 251, true, {"-interlace", "GIF"}, "", 0, 0},
        {"bands_interlaced", 40, 61, false, {"-interlace", "GIF"}, "", 0, 0},
        {"placed", 20, 12, false, {"-page", "40x30+5+7"}, "", 5, 7},
    };
    // Paths are collected in case order, so rasters[n] below belongs to cases[n].
    std::vector<std::string> gifs;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string source = dir.file(std::string(c.name) + ".pgm");
        gifs.push_back(dir.file(std::string(c.name) + ".gif"));
        testsupport::write_file(source, pgm(c.width, c.height, c.noise));
        std::vector<std::string> argv{"convert", source};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        // ImageMagick's "GIF87:" output prefix selects the GIF87a variant.
        argv.push_back(std::string(c.prefix) + gifs.back());
        auto run = testsupport::run_program(argv, dir.path(), "", 120);
        ASSERT_EQ(run.exitCode, 0) << run.output;
    }
    const std::vector<gridio_test::GdalRaster> rasters = gridio_test::gdal_read_all(gifs, -9999.0, true);
    for (size_t n = 0; n < std::size(cases); ++n) {
        const Case& c = cases[n];
        const std::string& gif = gifs[n];
        const gridio_test::GdalRaster& gdal = rasters[n];
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(gdal.bands.empty()) << gdal.error;
        ASSERT_EQ(gdal.nrows, c.height);
        ASSERT_EQ(gdal.ncols, c.width);

        GifGridReader reader(gif);
        int width = 0, height = 0;
        reader.ReadScreenSize(width, height);
        // In the placed case the screen is the 40 x 30 page, not the 20 x 12 picture.
        EXPECT_EQ(width, c.left ? 40 : c.width);
        EXPECT_EQ(height, c.top ? 30 : c.height);
        ForeignLayer grid(height, width, 77.0);
        reader.Decode(grid.rows());
        int mismatches = 0;
        for (int i = 1; i <= height; ++i)
            for (int j = 1; j <= width; ++j) {
                // Grid indices start at 1, so subtracting 1 and the offset gives image
                // coordinates; in the placed case i 8, j 6 is image row 0, column 0.
                const int r = i - 1 - c.top, k = j - 1 - c.left;
                double expected = 77.0;  // outside the image
                if (r >= 0 && r < c.height && k >= 0 && k < c.width) {
                    expected = gdal.at(0, r, k);
                    // GDAL reports index 255 as it is, while the reader yields -9999 there.
                    if (expected == 255.0) expected = -9999.0;
                }
                // Only the first four mismatches are printed, but every one is counted.
                if (grid.rows()[i][j] != expected && ++mismatches < 5)
                    ADD_FAILURE() << "row " << i << " col " << j << ": " << grid.rows()[i][j] << " vs " << expected;
            }
        EXPECT_EQ(mismatches, 0);
    }
}

TEST(GifReader, HandMadeStreams) {
    TempDir dir;
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<double> expected;  // the grid row by row
    };
    const std::string comment = std::string("!\xFE\x02hi\x00", 6);
    const std::string control = std::string("!\xF9\x04\x00\x00\x00\x00\x00", 8);
    const std::string application = std::string("!\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00", 19);
    // In "clipped", the 2 x 2 image at column 2, row 1 of a 3 x 2 screen decodes to 1, 2 / 3, 0,
    // and only its top-left pixel lands on the screen, in the last cell. In "surplus", clears
    // split the codes into 1, 2 then 3, 3 then 1; only the first two pixels fit the 2 x 1 image.
    const Case cases[] = {
        // Code 6 arrives while it is being defined: "1" then "1" + first pixel of "1".
        {"kwkwk", screen(3, 1) + image(0, 0, 3, 1, 0, w3({4, 1, 6, 5})) + ";", {1, 1, 1}},
        {"extensions skipped",
         screen(2, 1) + comment + control + application + image(0, 0, 2, 1, 0, w3({4, 3, 2, 5})) + ";", {3, 2}},
        {"local colour table skipped", screen(2, 1) + image(0, 0, 2, 1, 0x81, w3({4, 2, 1, 5})) + ";", {2, 1}},
        {"GIF87a", screen(2, 1, "GIF87a") + image(0, 0, 2, 1, 0, w3({4, 2, 1, 5})) + ";", {2, 1}},
        {"index 255 is nodata",
         screen(2, 1) + image(0, 0, 2, 1, 0, {{256, 9}, {255, 9}, {7, 9}, {257, 9}}, 8) + ";", {-9999, 7}},
        {"surplus pixels dropped", screen(2, 1) + image(0, 0, 2, 1, 0, w3({4, 1, 2, 4, 3, 3, 4, 1, 5})) + ";",
         {1, 2}},
        {"sub-blocks end without end code", screen(2, 1) + image(0, 0, 2, 1, 0, w3({4, 2, 3})) + ";", {2, 3}},
        // Coded rows 0..4 of an interlaced image are picture rows 0, 4, 2, 1, 3.
        {"interlaced", screen(1, 5) + image(0, 0, 1, 5, 0x40, w3({4, 0, 1, 4, 2, 3, 4, 1, 5})) + ";",
         {0, 3, 2, 1, 1}},
        {"placed inside the screen", screen(3, 3) + image(1, 1, 2, 1, 0, w3({4, 2, 3, 5})) + ";",
         {9, 9, 9, 9, 2, 3, 9, 9, 9}},
        {"clipped at the screen's edge", screen(3, 2) + image(2, 1, 2, 2, 0, w3({4, 1, 2, 4, 3, 0, 5})) + ";",
         {9, 9, 9, 9, 9, 1}},
        {"second image overwrites",
         screen(2, 1) + image(0, 0, 2, 1, 0, w3({4, 1, 1, 5})) + image(1, 0, 1, 1, 0, w3({4, 3, 5})) + ";", {1, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fill 9 tells cells no image wrote from decoded ones.
        Grid g = decode(dir, c.bytes, 9.0);
        std::vector<double> got;
        // Collects the grid row by row, the order of each case's expected list.
        for (int i = 1; i <= g.layer.nrows(); ++i)
            for (int j = 1; j <= g.layer.ncols(); ++j) got.push_back(g.at(i, j));
        EXPECT_EQ(got, c.expected);
    }
}

TEST(GifReader, MalformedStreamsGiveTheirMessages) {
    TempDir dir;
    // The kwkwk stream, which decodes; the cut cases below shorten it.
    const std::string good = screen(3, 1) + image(0, 0, 3, 1, 0, w3({4, 1, 6, 5})) + ";";
    struct Case {
        const char* name;
        std::string bytes;
        std::string message;
    };
    const Case cases[] = {
        {"unknown extension", screen(1, 1) + std::string("!\x02\x00", 3) + ";",
         "invalid extension type ID \"0x2\" found"},
        {"unknown block", screen(1, 1) + "\x99", "invalid extension type ID \"0x99\" found"},
        {"graphic control without end", screen(1, 1) + std::string("!\xF9\x04\x00\x00\x00\x00\x07", 8),
         "Graphics COntrol extension found, but block end not found as 0x00 after \x04 bytes\n"},
        {"code beyond the next entry", screen(3, 1) + image(0, 0, 3, 1, 0, w3({4, 1, 7, 5})) + ";",
         "invalid LZW code 7 (next table entry 6)"},
        {"table code right after clear", screen(3, 1) + image(0, 0, 3, 1, 0, w3({4, 6, 5})) + ";",
         "invalid LZW code 6 (next table entry 6)"},
        {"no trailer", good.substr(0, good.size() - 1), "file ends before the trailer 0x3B"},
        {"cut in the data", good.substr(0, good.size() - 4), "file ends before the trailer 0x3B"},
        {"cut in the screen", good.substr(0, 9), "file ends before the trailer 0x3B"},
        {"minimum code size 9", screen(1, 1) + image(0, 0, 1, 1, 0, {}, 9) + ";", "invalid LZW minimum code size 9"},
    };
    // Messages must match in full, including any trailing newline. Cuts in the screen, the data or
    // before the trailer all give the same message.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode_error(dir, c.bytes), c.message);
    }
}

TEST(GifReader, GridReaderEntryAndSourceGeometryDefaults) {
    TempDir dir;
    const std::string path = dir.file("radar.gif");
    testsupport::write_file(path, screen(3, 1) + image(0, 0, 3, 1, 0, w3({4, 1, 6, 5})) + ";");
    // Each of x, y and cs is defaulted on its own when it is zero, and kept otherwise. The third
    // case keeps x and cs and takes only the default y.
    struct Case {
        double x, y, cs;
        double ex, ey, ecs;
    };
    const Case cases[] = {
        {0, 0, 0, 255000, -160000, 1000},
        {9999, 9999, 9999, 9999, 9999, 9999},
        {100, 0, 50, 100, -160000, 50},
    };
    for (const Case& c : cases) {
        CapturedLog log;
        double x = c.x, y = c.y, cs = c.cs;
        // x, y and cs are in-out: the values in effect come back through them and also land on the
        // layer.
        ForeignLayer layer = read_gif_layer(log.log, path, x, y, cs);
        EXPECT_EQ(x, c.ex);
        EXPECT_EQ(y, c.ey);
        EXPECT_EQ(cs, c.ecs);
        EXPECT_EQ(layer.xllcorner, c.ex);
        EXPECT_EQ(layer.yllcorner, c.ey);
        EXPECT_EQ(layer.cellsize, c.ecs);
        ASSERT_EQ(layer.nrows(), 1);
        ASSERT_EQ(layer.ncols(), 3);
        // The kwkwk stream fills all three cells with 1.
        EXPECT_EQ(layer.rows()[1][3], 1.0);
    }
    const std::string broken = dir.file("broken.gif");
    testsupport::write_file(broken, screen(1, 1) + std::string("!\x02\x00", 3) + ";");
    CapturedLog log;
    double x = 0, y = 0, cs = 0;
    // The failure comes out as code 22, and the log names the file with the reader's message in
    // parentheses.
    EXPECT_EQ(code_of([&] { read_gif_layer(log.log, broken, x, y, cs); }), 22);
    EXPECT_NE(log.text().find("error reading GIF " + broken + " (invalid extension type ID \"0x2\" found)"),
              std::string::npos)
        << log.text();
}

// Only what the images cover is allocated; a rectangle the rest of the file
// cannot encode, or a file without any image, ends with 22 first.
TEST(GifReader, OnlyWhatTheDataCanFillIsAllocated) {
    TempDir dir;
    struct Case {
        const char* name;
        std::string bytes;
        std::string message;  // empty: read, into a layer of 2 x 2
    };
    const Case cases[] = {
        {"huge screen, small image", screen(65535, 65535) + image(0, 0, 1, 1, 0, w3({4, 1, 5})) + ";", ""},
        {"huge image", screen(65535, 65535) + image(0, 0, 65535, 65535, 0, w3({4, 1, 5})) + ";",
         "(image of 65535 x 65535 pixels is larger than the file can encode)"},
        {"no image", screen(2, 2) + ";", "(no image in the file)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("p.gif");
        testsupport::write_file(path, c.bytes);
        // The read runs through code_in_child, and the code it yields is compared below.
        const int code = code_in_child([&] {
            CapturedLog log;
            double x = 0, y = 0, cs = 0;
            try {
                ForeignLayer layer = read_gif_layer(log.log, path, x, y, cs);
                // A read that succeeds with the wrong layer throws 98, so it cannot pass as
                // success.
                if (layer.nrows() != 2 || layer.ncols() != 2 || layer.rows()[1][1] != 1.0) throw 98;
            } catch (int) {
                // Code 22 passes only when the log has the expected message; otherwise 99 replaces
                // it. The original int is rethrown.
                if (log.text().find("error reading GIF " + path + " " + c.message) == std::string::npos) throw 99;
                throw;
            }
        });
        EXPECT_EQ(code, c.message.empty() ? 0 : 22);
    }
}

// The covered part, placed on the screen, maps onto a grid exactly as the
// whole screen does.
TEST(GifReader, CoveredPartMapsLikeTheWholeScreen) {
    TempDir dir;
    const std::string path = dir.file("part.gif");
    // A 2 x 2 image at column 3, row 2 of a 6 x 5 screen; one pixel is nodata.
    testsupport::write_file(path, screen(6, 5) + image(2, 1, 2, 2, 0,
                                                       {{256, 9}, {7, 9}, {255, 9}, {256, 9}, {40, 9}, {256, 9},
                                                        {90, 9}, {257, 9}},
                                                       8) +
                                      ";");
    GifGridReader reader(path);
    // The whole screen, 5 rows by 6 columns.
    ForeignLayer whole(5, 6);
    reader.Decode(whole.rows());
    // Clears after each pair keep the codes 9 bits wide. The pixels 7, 255, 40 and 90 fill image
    // rows 0 and 1, which are screen rows 2 and 3 counted from 1, with 255 turned into -9999.
    ASSERT_EQ(whole.rows()[2][3], 7.0);
    ASSERT_EQ(whole.rows()[2][4], -9999.0);
    ASSERT_EQ(whole.rows()[3][3], 40.0);
    int firstRow = 0, firstColumn = 0;
    // Only the part is returned; its first row and column say where it lies on the screen.
    ForeignLayer part = reader.DecodeCovered(firstRow, firstColumn);
    EXPECT_EQ(firstRow, 1);
    EXPECT_EQ(firstColumn, 2);
    EXPECT_EQ(part.nrows(), 4);
    EXPECT_EQ(part.ncols(), 4);

    // A model grid of 9 x 8 cells of 400 m around and across the screen of 1000 m cells.
    const double x0 = 255000.0 - 300.0, y0 = -160000.0 - 500.0, g = 400.0;
    ForeignLayer expected(9, 8), got(9, 8);
    // The reference resamples the whole screen at the default geometry (corner 255000, -160000,
    // cells of 1000), given here explicitly.
    ResampleGrid(whole.rows(), 1, 6, 1, 5, 255000.0, -160000.0, 1000.0, x0, y0, g, expected.rows(), 1, 8, 1, 9,
                 nullptr);
    CapturedLog log;
    double x = 0, y = 0, cs = 0;  // the composite's defaults
    // The layer carries its own corner and cell size, so resampling it must give the same values
    // as the whole screen.
    ForeignLayer layer = read_gif_layer(log.log, path, x, y, cs);
    ResampleGrid(layer.rows(), 1, layer.ncols(), 1, layer.nrows(), layer.xllcorner, layer.yllcorner, layer.cellsize,
                 x0, y0, g, got.rows(), 1, 8, 1, 9, nullptr);
    for (int i = 1; i <= 9; ++i)
        for (int j = 1; j <= 8; ++j) EXPECT_NEAR(got.rows()[i][j], expected.rows()[i][j], 1e-9) << i << " " << j;
}

TEST(GifReader, BrokenFilesEndWith22InBoundedTime) {
    REQUIRE_TOOL("convert");
    TempDir dir;
    const std::string source = dir.file("n.pgm");
    const std::string gif = dir.file("n.gif");
    testsupport::write_file(source, pgm(300, 200, true));
    // Interlaced noise, so the damage falls into interlaced LZW data.
    auto run = testsupport::run_program({"convert", source, "-interlace", "GIF", gif}, dir.path(), "", 120);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const std::string bytes = testsupport::read_file(gif);
    std::mt19937 random(99);
    // Even k truncates the file, odd k overwrites bytes; both use the same seeded generator, so
    // each run breaks the file the same way.
    for (int k = 0; k < 24; ++k) {
        std::string broken = bytes;
        const bool truncate = k % 2 == 0;
        if (truncate) {
            // The new length lies between 13 and size minus 2. It keeps the 13 bytes of signature
            // and screen descriptor, and always drops the trailer.
            broken.resize(13 + random() % (bytes.size() - 14));
        } else {
            // Eight bytes are overwritten at positions 13 to size minus 2, so the trailer byte at
            // the end is never touched.
            for (int n = 0; n < 8; ++n) broken[13 + random() % (bytes.size() - 14)] = static_cast<char>(random());
        }
        const std::string path = dir.file("b" + std::to_string(k) + ".gif");
        testsupport::write_file(path, broken);
        const int code = code_in_child([&] {
            CapturedLog log;
            double x = 0, y = 0, cs = 0;
            read_gif_layer(log.log, path, x, y, cs);
        });
        SCOPED_TRACE("case " + std::to_string(k));
        if (truncate)
            EXPECT_EQ(code, 22);
        else
            EXPECT_TRUE(code == 0 || code == 22) << code;  // a flipped data byte may still be a valid code
    }
}

TEST(GifReader, PixelsToPrecipitation) {
    struct Case {
        double pixel, expected;
    };
    // Second pair set apart from the first so the threshold shows.
    const Case cases[] = {
        {-9999, -9999}, {-10000, -10000},
        {0, 0},
        {1, 9.628e-5},
        {127, 1.526},
        {128, 2.0 * std::exp(0.01 * 128)},
        {250, 2.0 * std::exp(0.01 * 250)},
        {251, -9999}, {254, -9999},
    };
    // The nine pixels go into the grid row by row, in case order.
    ForeignLayer grid(3, 3);
    std::size_t k = 0;
    for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j) grid.rows()[i][j] = cases[k++].pixel;
    const GifValueMapping m;
    // The first pair keeps its defaults. The second pair is replaced by 2.0 and 0.01, so pixels
    // past the threshold are easy to check: 128 gives 2 * e^1.28, about 7.19.
    GifGridReader::PixelsToPrecipitation(m.firstMultiplier, m.firstExponent, 2.0, 0.01, grid.rows(), 1, 3, 1, 3,
                                         m.threshold);
    k = 0;
    for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j, ++k)
            EXPECT_NEAR(grid.rows()[i][j], cases[k].expected, 1e-3 * std::fabs(cases[k].expected))
                << "pixel " << cases[k].pixel;
    // Defaults in both pairs: 250 gives about 19210.7.
    grid.rows()[1][1] = 250;
    // Only cell (1, 1) is converted this time, with the default pairs.
    GifGridReader::PixelsToPrecipitation(m.firstMultiplier, m.firstExponent, m.secondMultiplier, m.secondExponent,
                                         grid.rows(), 1, 1, 1, 1, m.threshold);
    EXPECT_NEAR(grid.rows()[1][1], 19210.7, 0.1);
}

TEST(GifReader, GridReaderBranchMapsAndConverts) {
    TempDir dir;
    const std::string path = dir.file("radar.gif");
    // Pixels 0, 1, 127 / 255, 251, 250 on a screen of 3 × 2 cells of 1000 m.
    testsupport::write_file(path, screen(3, 2) + image(0, 0, 3, 2, 0,
                                                       {{256, 9}, {0, 9}, {1, 9}, {127, 9}, {256, 9}, {255, 9},
                                                        {251, 9}, {256, 9}, {250, 9}, {257, 9}},
                                                       8) +
                                      ";");
    // The domain equals the screen at the default geometry, so each model cell takes exactly one
    // pixel.
    ModelDomain d;
    d.nrows = 2;
    d.ncols = 3;
    d.xllcorner = 255000.0;
    d.yllcorner = -160000.0;
    d.cellsize = 1000.0;
    ForeignLayer grid(2, 3), mask(2, 3, 1.0);
    // The masked cell ends as -9999 although its pixel 0 would map to 0, as the expected table
    // shows.
    mask.rows()[1][1] = -9999.0;
    SourceGeometry source;
    source.xllcorner = source.yllcorner = source.cellsize = 0.0;  // the composite's defaults
    source.mask = mask.rows();
    CapturedLog log;
    read_gif_grid(log.log, path, d, grid.rows(), source, GifValueMapping{});
    // The defaulted corner is written back into the source geometry.
    EXPECT_EQ(source.xllcorner, 255000.0);
    const double expected[2][3] = {{-9999.0, 9.628e-5, 1.526}, {-9999.0, -9999.0, 19210.7}};
    for (int i = 1; i <= 2; ++i)
        for (int j = 1; j <= 3; ++j)
            EXPECT_NEAR(grid.rows()[i][j], expected[i - 1][j - 1], 1e-3 * std::fabs(expected[i - 1][j - 1]))
                << i << " " << j;
}

TEST(GifReader, SourceGeometryNoPositionCanHoldEndsWith22) {
    TempDir dir;
    const std::string path = dir.file("radar.gif");
    testsupport::write_file(path, screen(3, 1) + image(0, 0, 3, 1, 0, w3({4, 1, 6, 5})) + ";");
    ModelDomain d;
    d.nrows = 1;
    d.ncols = 3;
    d.xllcorner = 1000.0;
    d.yllcorner = 2000.0;
    d.cellsize = 100.0;
    ForeignLayer grid(1, 3);
    SourceGeometry source;
    source.xllcorner = source.yllcorner = 9999.0;
    // A 100 m model cell would span 100 / 1e-310 = 1e312 source cells, which is past the largest
    // double. The corners are nonzero, so no defaults apply.
    source.cellsize = 1e-310;
    CapturedLog log;
    EXPECT_EQ(code_of([&] { read_gif_grid(log.log, path, d, grid.rows(), source, GifValueMapping{}); }), 22);
    EXPECT_NE(log.text().find("error reading GIF " + path + " (its cells cannot be placed on the model grid)"),
              std::string::npos)
        << log.text();
}
