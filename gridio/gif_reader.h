#pragma once
// GIF pictures (GIF87a, GIF89a) as grids of pixel values: typically a
// precipitation composite of a weather radar whose colour index is the value.
// The colours are never used. Index 255 is nodata (-9999).
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/core/model_types.h"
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
    void ReadImage(double** grid);
    int NextCode();
    void EmitCode(int code);
    void AddCode(int prefix, int suffix);
    void ResetCodeTable(int colourCount);
    int FirstPixelOfCode(int code) const;

    std::string fileName;
    std::ifstream in;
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
    double** target = nullptr;
};

// The whole GIF branch of the grid reader: the picture at path mapped with
// ResampleGrid from the source geometry (its unset parts defaulted as below)
// onto grid (rows 1 ... nrows of the model grid) under the source mask, then
// converted to precipitation with the mapping. Throws 22.
void read_gif_grid(DiagnosticsLog& log, const std::string& path, const ModelDomain& domain, double** grid,
                   SourceGeometry& source, const GifValueMapping& mapping);

// The GIF branch of the grid reader, first half: the picture at path decoded into a layer
// of screen height × width, geometry from the object's source geometry, whose
// unset (0) parts take the radar composite's defaults in the object itself
// (xllcorner 255000, yllcorner -160000, cellsize 1000). Throws 22 after
// "FATAL: error reading GIF <path> (<message>)".
ForeignLayer read_gif_layer(DiagnosticsLog& log, const std::string& path, double& sourceXllcorner,
                            double& sourceYllcorner, double& sourceCellsize);
