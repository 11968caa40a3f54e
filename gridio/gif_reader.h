#pragma once
// GIF pictures (GIF87a, GIF89a) as grids of pixel values: typically a
// precipitation composite of a weather radar whose colour index is the value.
// The colours are never used. Index 255 is nodata (-9999).
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/file_open.h"
#include "core/model_types.h"
#include "gridio/foreign_layer.h"

class DiagnosticsLog;

// A malformed picture; the grid reader turns the text into its entry.
class GifError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The exponential law from pixel values to precipitation, as each model
// object holds it: (multiplier, exponent factor) up to the threshold and above it.
struct GifValueMapping {
    double firstMultiplier = 8.916787e-5;
    double firstExponent = 0.0767528404;
    double secondMultiplier = 8.916787e-5;
    double secondExponent = 0.0767528404;
    int threshold = 127;
};

class GifGridReader {
public:
    explicit GifGridReader(const std::string& fileName);
    ~GifGridReader();
    GifGridReader(const GifGridReader&) = delete;
    GifGridReader& operator=(const GifGridReader&) = delete;

    // Width and height of the logical screen. Throws GifError on a short file.
    void ReadScreenSize(int& width, int& height);
    // Reads every image of the picture into grid (rows 1 ... screen height,
    // columns 1 ... screen width), each at its place on the screen. Cells no
    // image covers keep their value. Throws GifError.
    void Decode(double** grid);
    // The same into the part of the screen that the images cover, with one
    // ring of background (0) around it where the screen goes on: outside that
    // ring the screen holds nothing else, so a mapping sees the same picture.
    // (firstRow, firstColumn) is the part's top left cell on the screen. Each
    // image is allocated only once its descriptor is read and the rest of the
    // file can encode it. Throws GifError.
    ForeignLayer DecodeCovered(int& firstRow, int& firstColumn);

    // Pixel values to precipitation in place: nodata stays, 0 stays 0, up to
    // threshold the first pair, up to 250 the second, above 250 nodata.
    static void PixelsToPrecipitation(double firstMultiplier, double firstExponent, double secondMultiplier,
                                      double secondExponent, double** grid, long firstCol, long lastCol,
                                      long firstRow, long lastRow, int threshold);

private:
    static constexpr int kMaxCodes = 4096;

    void Open();
    std::uint8_t ReadByte();
    void ReadBytes(std::uint8_t* to, std::size_t count);
    void SkipColourTable(std::uint8_t packed);
    void SkipSubBlocks();
    void ReadExtension();
    void DecodeStream();
    void ReadImage();
    void CoverImage();
    int NextCode();
    void EmitCode(int code);
    void AddCode(int prefix, int suffix);
    void ResetCodeTable(int colourCount);
    int FirstPixelOfCode(int code) const;

    std::string fileName;
    std::unique_ptr<InputFileStream> in;
    int screenWidth = 0;
    int screenHeight = 0;
    // LZW state
    int minCodeSize = 0;
    int codeWidth = 0;
    int clearCode = 0;
    int endCode = 0;
    int nextCode = 0;
    std::vector<std::int16_t> prefixes;
    std::vector<std::uint8_t> suffixes;
    std::vector<std::uint16_t> lengths;
    std::uint32_t bitBuffer = 0;
    int bitCount = 0;
    // current data sub-block
    std::vector<std::uint8_t> block;
    std::size_t blockSize = 0;
    std::size_t blockPos = 0;
    bool dataEnded = false;
    // current image: its place on the screen, the picture row of each coded
    // row, and how many of its pixels have been decoded
    int imageLeft = 0;
    int imageTop = 0;
    int imageWidth = 0;
    int imageHeight = 0;
    std::vector<int> rowOrder;
    std::size_t pixelTotal = 0;
    std::size_t pixelCount = 0;
    // where pixels go: screen cell (r, c) is target[r - rowShift][c - columnShift]
    double** target = nullptr;
    long rowShift = 0;
    long columnShift = 0;
    // the covered part when decoding into one (screen rows and columns, inclusive)
    ForeignLayer* canvas = nullptr;
    int canvasTop = 0, canvasBottom = -1, canvasLeft = 0, canvasRight = -1;
    std::uintmax_t fileBytes = 0;
    bool sawImage = false;
};

// The whole GIF branch of the grid reader: the picture at path mapped with
// ResampleGrid from the source geometry (its unset parts defaulted as below)
// onto grid (rows 1 ... nrows of the model grid) under the source mask, then
// converted to precipitation with the mapping. Throws 22.
void read_gif_grid(DiagnosticsLog& log, const std::string& path, const ModelDomain& domain, double** grid,
                   SourceGeometry& source, const GifValueMapping& mapping);

// The GIF branch of the grid reader, first half: the picture at path decoded into a layer
// of the part of the screen its images cover (GifGridReader::DecodeCovered), placed by the
// object's source geometry, whose
// unset (0) parts take the radar composite's defaults in the object itself
// (xllcorner 255000, yllcorner -160000, cellsize 1000). Throws 22 after
// "FATAL: error reading GIF <path> (<message>)".
ForeignLayer read_gif_layer(DiagnosticsLog& log, const std::string& path, double& sourceXllcorner,
                            double& sourceYllcorner, double& sourceCellsize);
