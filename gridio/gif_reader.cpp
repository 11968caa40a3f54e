/*
 * Decodes GIF files into grids of palette indices, storing index 255 as no data. GifGridReader
 * reads the 13-byte header, skips colour tables and most extensions, and LZW-decodes each image
 * either into a caller's grid (Decode) or into a ForeignLayer that grows to cover every on-screen
 * image (DecodeCovered). read_gif_layer georeferences the covered layer, filling in default origin
 * and cell size where they are zero. read_gif_grid resamples that layer onto the model domain and
 * maps pixel values to precipitation with two exponential curves. A GifError becomes a logged
 * failure with code 22, and a bad_alloc one with code 1.
 */
#include "gridio/gif_reader.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <new>

#include "core/error.h"
#include "core/file_open.h"
#include "core/parallel.h"
#include "gridio/resample.h"

namespace {

constexpr double kGifNodata = -9999.0;
// Large enough for any sub-block or graphics control block, whose size byte is at most 255.
constexpr std::size_t kBlockBuffer = 3000;
// Codes are at least three bits wide (minimum code size 1 plus one).
constexpr double kMinBitsPerCode = 3.0;

// For example, label 255 gives the text 0xFF.
std::string invalid_id(int id) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%X", id);
    return std::string("invalid extension type ID \"0x") + hex + "\" found";
}

// Little-endian: the bytes 0x40, 0x01 give 320.
int little16(const std::uint8_t* p) { return p[0] | (p[1] << 8); }

// Coded row -> picture row of an interlaced image (passes from row 0 every
// 8th, from 4 every 8th, from 2 every 4th, from 1 every 2nd).
std::vector<int> interlaced_rows(int height) {
    // For height 5 the order is 0, 4, 2, 1, 3: the coded row i lands on picture row rows[i].
    std::vector<int> rows;
    rows.reserve(static_cast<std::size_t>(height));
    const int starts[4] = {0, 4, 2, 1};
    const int steps[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
        for (int r = starts[pass]; r < height; r += steps[pass]) rows.push_back(r);
    return rows;
}

}  // namespace

GifGridReader::GifGridReader(const std::string& name)
    : fileName(name), prefixes(kMaxCodes), suffixes(kMaxCodes), lengths(kMaxCodes), block(kBlockBuffer) {}

GifGridReader::~GifGridReader() = default;

void GifGridReader::Open() {
    std::FILE* file = open_for_reading(fileName);
    if (!file) throw GifError("cannot open the file: " + open_failure_reason());
    in = std::make_unique<InputFileStream>(file);
}

std::uint8_t GifGridReader::ReadByte() {
    const int c = in->get();
    // Any early end of file throws, so decoding never works on partial data.
    if (c == std::char_traits<char>::eof()) throw GifError("file ends before the trailer 0x3B");
    return static_cast<std::uint8_t>(c);
}

void GifGridReader::ReadBytes(std::uint8_t* to, std::size_t count) {
    in->read(reinterpret_cast<char*>(to), static_cast<std::streamsize>(count));
    if (static_cast<std::size_t>(in->gcount()) != count) throw GifError("file ends before the trailer 0x3B");
}

// The low three bits n give 2^(n+1) entries of 3 bytes each: n = 2 means 24 bytes, and at most 768
// fit in table.
void GifGridReader::SkipColourTable(std::uint8_t packed) {
    std::uint8_t table[768];
    ReadBytes(table, 3u * (1u << ((packed & 7) + 1)));
}

// Each sub-block is a size byte and that many bytes; a size of zero ends the chain.
void GifGridReader::SkipSubBlocks() {
    for (;;) {
        const std::uint8_t size = ReadByte();
        if (size == 0) return;
        ReadBytes(block.data(), size);
    }
}

// Reads only the header, with width at offset 6 and height at offset 8, then closes the file.
void GifGridReader::ReadScreenSize(int& width, int& height) {
    Open();
    std::uint8_t header[13];
    ReadBytes(header, sizeof header);
    width = little16(header + 6);
    height = little16(header + 8);
    in.reset();
}

// No shift is applied, so screen row R and column C are written to grid[R][C].
void GifGridReader::Decode(double** grid) {
    canvas = nullptr;
    target = grid;
    rowShift = columnShift = 0;
    DecodeStream();
}

ForeignLayer GifGridReader::DecodeCovered(int& firstRow, int& firstColumn) {
    ForeignLayer layer;
    canvas = &layer;
    canvasTop = canvasLeft = 0;
    // Bottom and right start below top and left, so the first CoverImage takes the image's bounds
    // outright.
    canvasBottom = canvasRight = -1;
    DecodeStream();
    canvas = nullptr;
    // With no image on screen the result is one zero cell placed at row 1, column 1.
    if (layer.nrows() == 0) {
        // Every image lies off the screen: the screen is background only.
        layer.Resize(1, 1);
        canvasTop = canvasLeft = 1;
    }
    firstRow = canvasTop;
    firstColumn = canvasLeft;
    return layer;
}

void GifGridReader::DecodeStream() {
    Open();
    std::error_code ec;
    // The size feeds the pixel budget in ReadImage. If it cannot be read it is 0, and then any
    // non-empty image fails that check.
    fileBytes = std::filesystem::file_size(fileName, ec);
    if (ec) fileBytes = 0;
    sawImage = false;
    std::uint8_t header[13];
    ReadBytes(header, sizeof header);
    screenWidth = little16(header + 6);
    screenHeight = little16(header + 8);
    if (header[10] & 0x80) SkipColourTable(header[10]);
    for (;;) {
        const std::uint8_t introducer = ReadByte();
        // Byte 0x3B is the trailer, 0x21 starts an extension and 0x2C an image; any other byte
        // throws.
        if (introducer == 0x3B) break;
        if (introducer == 0x21)
            ReadExtension();
        else if (introducer == 0x2C)
            ReadImage();
        else
            throw GifError(invalid_id(introducer));
    }
    if (!sawImage) throw GifError("no image in the file");
}

// Grows the covered part to hold the current image and its ring, keeping
// what earlier images wrote.
void GifGridReader::CoverImage() {
    // An image starting on or past the screen's edge, or with no pixels, adds no rows or columns.
    if (imageTop >= screenHeight || imageLeft >= screenWidth || imageWidth == 0 || imageHeight == 0) return;
    // The image's first screen row is imageTop + 1; the ring lies one further out.
    const int top = std::max(1, imageTop);
    const int left = std::max(1, imageLeft);
    // For example, imageTop 5 and height 10 on a 20-row screen give top 5 (ring), image rows 6 to
    // 15 and bottom 16 (ring); the bottom is capped by the screen height.
    const int bottom = std::min(screenHeight, imageTop + imageHeight + 1);
    const int right = std::min(screenWidth, imageLeft + imageWidth + 1);
    const bool empty = canvas->nrows() == 0;
    const int newTop = empty ? top : std::min(top, canvasTop);
    const int newLeft = empty ? left : std::min(left, canvasLeft);
    const int newBottom = empty ? bottom : std::max(bottom, canvasBottom);
    const int newRight = empty ? right : std::max(right, canvasRight);
    if (!empty && newTop == canvasTop && newLeft == canvasLeft && newBottom == canvasBottom && newRight == canvasRight)
        return;
    // The new layer is zero-filled; old rows shift down by canvasTop - newTop and right by
    // canvasLeft - newLeft.
    ForeignLayer grown(newBottom - newTop + 1, newRight - newLeft + 1);
    for (int r = 1; r <= canvas->nrows(); ++r) {
        const double* from = canvas->rows()[r] + 1;
        std::copy(from, from + canvas->ncols(), grown.rows()[r + canvasTop - newTop] + 1 + (canvasLeft - newLeft));
    }
    *canvas = std::move(grown);
    canvasTop = newTop;
    canvasLeft = newLeft;
    canvasBottom = newBottom;
    canvasRight = newRight;
}

void GifGridReader::ReadExtension() {
    const std::uint8_t label = ReadByte();
    // Labels 0x01, 0xFE and 0xFF are skipped as sub-block chains; 0xF9 is one sized block that
    // must end in a zero byte; any other label throws.
    if (label == 0x01 || label == 0xFE || label == 0xFF) {
        SkipSubBlocks();
    } else if (label == 0xF9) {
        const std::uint8_t size = ReadByte();
        ReadBytes(block.data(), size);
        if (ReadByte() != 0)
            throw GifError(std::string("Graphics COntrol extension found, but block end not found as 0x00 after ") +
                           static_cast<char>(size) + " bytes\n");
    } else {
        throw GifError(invalid_id(label));
    }
}

// Each colour index starts as a one-pixel string of itself. For colourCount 4: clear is 4, end is
// 5, the next free entry is 6, and codes start 3 bits wide.
void GifGridReader::ResetCodeTable(int colourCount) {
    for (int i = 0; i < colourCount; ++i) {
        prefixes[static_cast<std::size_t>(i)] = -1;
        suffixes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
        lengths[static_cast<std::size_t>(i)] = 1;
    }
    clearCode = colourCount;
    endCode = clearCode + 1;
    nextCode = clearCode + 2;
    codeWidth = minCodeSize + 1;
}

void GifGridReader::AddCode(int prefix, int suffix) {
    const auto at = static_cast<std::size_t>(nextCode);
    prefixes[at] = static_cast<std::int16_t>(prefix);
    suffixes[at] = static_cast<std::uint8_t>(suffix);
    // A new string is its prefix's string plus one pixel, so its length is the prefix's plus 1.
    lengths[at] = static_cast<std::uint16_t>(lengths[static_cast<std::size_t>(prefix)] + 1);
    ++nextCode;
    // Width grows when the next free entry needs one more bit, e.g. from 3 to 4 bits at entry 8,
    // and stops at 12.
    if (nextCode == (1 << codeWidth) && codeWidth < 12) ++codeWidth;
}

int GifGridReader::FirstPixelOfCode(int code) const {
    while (prefixes[static_cast<std::size_t>(code)] >= 0) code = prefixes[static_cast<std::size_t>(code)];
    return suffixes[static_cast<std::size_t>(code)];
}

// Codes are packed least significant bit first across the data sub-blocks;
// -1 when the sub-blocks end.
int GifGridReader::NextCode() {
    while (bitCount < codeWidth) {
        if (blockPos == blockSize) {
            const std::uint8_t size = ReadByte();
            if (size == 0) {
                // Marks that the zero-size terminator is already consumed, so ReadImage does not
                // skip sub-blocks again.
                dataEnded = true;
                return -1;
            }
            ReadBytes(block.data(), size);
            blockSize = size;
            blockPos = 0;
        }
        bitBuffer |= static_cast<std::uint32_t>(block[blockPos++]) << bitCount;
        bitCount += 8;
    }
    // For example, with width 3 and buffered bits ...10110101, the code is 101 = 5 and the five
    // bits above it remain for the next code.
    const int code = static_cast<int>(bitBuffer & ((1u << codeWidth) - 1));
    bitBuffer >>= codeWidth;
    bitCount -= codeWidth;
    return code;
}

void GifGridReader::ReadImage() {
    std::uint8_t d[9];
    ReadBytes(d, sizeof d);
    sawImage = true;
    imageLeft = little16(d);
    imageTop = little16(d + 2);
    imageWidth = little16(d + 4);
    imageHeight = little16(d + 6);
    if (d[8] & 0x80) SkipColourTable(d[8]);
    // Nothing is allocated for more pixels than the rest of the file can encode.
    const std::streamoff position = in->tellg();
    // Every code takes at least 3 bits and yields at most kMaxCodes pixels. For example, 30 bytes
    // left allow 80 codes and at most 80 x kMaxCodes pixels. The check runs before rowOrder is
    // sized.
    const double rest = position >= 0 && static_cast<std::uintmax_t>(position) < fileBytes
                            ? static_cast<double>(fileBytes - static_cast<std::uintmax_t>(position))
                            : 0.0;
    if (static_cast<double>(imageWidth) * imageHeight > std::floor(rest * 8.0 / kMinBitsPerCode) * kMaxCodes)
        throw GifError("image of " + std::to_string(imageWidth) + " x " + std::to_string(imageHeight) +
                       " pixels is larger than the file can encode");
    if (canvas) {
        CoverImage();
        target = canvas->rows();
        // With canvasTop 5, screen row 6 lands in canvas row 6 - 4 = 2.
        rowShift = canvasTop - 1;
        columnShift = canvasLeft - 1;
    }
    if (d[8] & 0x40) {
        rowOrder = interlaced_rows(imageHeight);
    } else {
        rowOrder.resize(static_cast<std::size_t>(imageHeight));
        for (int r = 0; r < imageHeight; ++r) rowOrder[static_cast<std::size_t>(r)] = r;
    }
    pixelTotal = static_cast<std::size_t>(imageWidth) * static_cast<std::size_t>(imageHeight);
    pixelCount = 0;

    minCodeSize = ReadByte();
    // Sizes outside 1 to 8 are rejected before the table is reset with 2^size colours.
    if (minCodeSize < 1 || minCodeSize > 8)
        throw GifError("invalid LZW minimum code size " + std::to_string(minCodeSize));
    ResetCodeTable(1 << minCodeSize);
    bitBuffer = 0;
    bitCount = 0;
    blockSize = blockPos = 0;
    dataEnded = false;

    int prev = -1;
    for (;;) {
        const int code = NextCode();
        if (code < 0) break;
        if (code == clearCode) {
            // clearCode equals the colour count, so this restores the initial table.
            ResetCodeTable(clearCode);
            prev = -1;
            continue;
        }
        if (code == endCode) break;
        // A code is valid if it already exists, or if it is the entry being defined, which is not
        // allowed as the first code after a start or clear.
        if (code > nextCode || (prev < 0 && code >= nextCode))
            throw GifError("invalid LZW code " + std::to_string(code) + " (next table entry " +
                           std::to_string(nextCode) + ")");
        if (prev < 0) {
            EmitCode(code);
        } else if (code < nextCode) {
            EmitCode(code);
            // Once the table holds kMaxCodes entries, codes are still emitted but no new entries
            // are added.
            if (nextCode < kMaxCodes) AddCode(prev, FirstPixelOfCode(code));
        } else {
            // The code being defined right now: the previous string plus its own first pixel.
            AddCode(prev, FirstPixelOfCode(prev));
            EmitCode(code);
        }
        prev = code;
    }
    // If the end code stopped decoding, the rest of the data chain is skipped so the next byte is
    // an introducer.
    if (!dataEnded) SkipSubBlocks();
}

// Writes a code's string by following its prefixes backwards from the last
// pixel; pixels past the image or outside the screen are dropped.
void GifGridReader::EmitCode(int code) {
    const std::size_t length = lengths[static_cast<std::size_t>(code)];
    const std::size_t start = pixelCount;
    pixelCount += length;
    if (start >= pixelTotal) return;
    // Strings are stored last pixel first. For a 3-pixel string at pixel 8 of a 5-wide image, the
    // loop writes pixels 10, 9, 8, that is (row 2, col 0), (1, 4), (1, 3).
    std::size_t p = start + length - 1;
    // Pixels past the image are trimmed: with pixelTotal 10, start 8 and length 4, two prefixes
    // are followed to reach pixel 9.
    while (p >= pixelTotal) {
        code = prefixes[static_cast<std::size_t>(code)];
        --p;
    }
    const auto width = static_cast<std::size_t>(imageWidth);
    long r = static_cast<long>(p / width);
    long c = static_cast<long>(p % width);
    for (;;) {
        // rowOrder maps a coded row to the picture row; adding 1 makes screen positions 1-based.
        const long row = imageTop + rowOrder[static_cast<std::size_t>(r)] + 1;
        const long col = imageLeft + c + 1;
        if (row <= screenHeight && col <= screenWidth) {
            const int v = suffixes[static_cast<std::size_t>(code)];
            // Palette index 255 stands for no data.
            target[row - rowShift][col - columnShift] = v == 255 ? kGifNodata : v;
        }
        if (p == start) break;
        code = prefixes[static_cast<std::size_t>(code)];
        --p;
        if (c == 0) {
            c = static_cast<long>(width) - 1;
            --r;
        } else {
            --c;
        }
    }
}

// Values of -9999 or below and zeros are kept. Values in (0, threshold] use the first curve,
// values in (threshold, 250] the second, and values above 250 become no data. Rows are
// independent, so they may be split across threads when worth_threads approves the cell count.
void GifGridReader::PixelsToPrecipitation(double firstMultiplier, double firstExponent, double secondMultiplier,
                                          double secondExponent, double** grid, long firstCol, long lastCol,
                                          long firstRow, long lastRow, int threshold) {
#pragma omp parallel for schedule(static) if (worth_threads((lastRow - firstRow + 1) * (lastCol - firstCol + 1)))
    for (long i = firstRow; i <= lastRow; ++i) {
        double* row = grid[i];
        for (long j = firstCol; j <= lastCol; ++j) {
            const double v = row[j];
            if (v <= kGifNodata || v == 0.0)
                continue;
            else if (v > 0.0 && v <= threshold)
                row[j] = firstMultiplier * std::exp(firstExponent * v);
            else if (v > threshold && v <= 250.0)
                row[j] = secondMultiplier * std::exp(secondExponent * v);
            else if (v > 250.0)
                row[j] = kGifNodata;
        }
    }
}

ForeignLayer read_gif_layer(DiagnosticsLog& log, const std::string& path, double& sourceXllcorner,
                            double& sourceYllcorner, double& sourceCellsize) {
    try {
        GifGridReader reader(path);
        int width = 0, height = 0;
        reader.ReadScreenSize(width, height);
        if (width < 1 || height < 1) throw GifError("empty logical screen");
        int firstRow = 1, firstColumn = 1;
        ForeignLayer layer = reader.DecodeCovered(firstRow, firstColumn);
        // Zero origin or cell size is replaced by a default and written back to the caller's
        // variables, so later reads reuse it.
        if (sourceXllcorner == 0.0) sourceXllcorner = 255000.0;
        if (sourceYllcorner == 0.0) sourceYllcorner = -160000.0;
        if (sourceCellsize == 0.0) sourceCellsize = 1000.0;
        const int lastRow = firstRow + layer.nrows() - 1;
        layer.xllcorner = sourceXllcorner + (firstColumn - 1) * sourceCellsize;
        // The lower-left corner is that of the covered rows. For example, height 100 with rows 10
        // to 29 covered gives yllcorner + 71 x cellsize.
        layer.yllcorner = sourceYllcorner + (height - lastRow) * sourceCellsize;
        layer.cellsize = sourceCellsize;
        return layer;
    } catch (const GifError& e) {
        fail(log, 22, "error reading GIF ", path, " (", e.what(), ")");
    } catch (const std::bad_alloc&) {
        fail(log, 1, "memory allocation error for GIF ", path);
    }
}

void read_gif_grid(DiagnosticsLog& log, const std::string& path, const ModelDomain& domain, double** grid,
                   SourceGeometry& source, const GifValueMapping& m) {
    ForeignLayer layer = read_gif_layer(log, path, source.xllcorner, source.yllcorner, source.cellsize);
    // Geometry that gives non-finite positions on the domain is reported as failure 22 before any
    // resampling.
    if (!ResamplePositionsAreFinite(layer.xllcorner, layer.yllcorner, layer.cellsize, domain.xllcorner,
                                    domain.yllcorner, domain.cellsize, domain.ncols, domain.nrows))
        fail(log, 22, "error reading GIF ", path, " (", kUnmappableGeometry, ")");
    ResampleGrid(layer.rows(), 1, layer.ncols(), 1, layer.nrows(), layer.xllcorner, layer.yllcorner, layer.cellsize,
                 domain.xllcorner, domain.yllcorner, domain.cellsize, grid, 1, domain.ncols, 1, domain.nrows,
                 source.mask);
    // Pixel values are mapped after resampling, over every domain cell.
    GifGridReader::PixelsToPrecipitation(m.firstMultiplier, m.firstExponent, m.secondMultiplier, m.secondExponent,
                                         grid, 1, domain.ncols, 1, domain.nrows, m.threshold);
}
