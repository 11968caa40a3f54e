#pragma once
// Reads words and numbers from a text file the way "%s" and "%lf" would (any
// white space between items, a number ends where its text stops being one),
// through a large buffer instead of one library call per item.
#include <cstdint>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

class TextScanner {
public:
    explicit TextScanner(std::FILE* file, std::size_t chunk = 1u << 20);
    // A word of non-blank characters; false at the end of the file.
    bool Word(std::string& word);
    // A real number; false when the next item is none or the file has ended.
    bool Number(double& value);
    // Bytes of the file consumed so far.
    std::uint64_t Offset() const { return consumed_ + pos_; }

private:
    bool SkipBlanks();
    // Makes sure the item starting at pos_ lies whole in the buffer, as far as
    // the buffer can hold it; returns its end.
    std::size_t ItemEnd();
    bool Refill();
    bool ParseSlow(std::size_t end, double& value);

    std::FILE* file_;
    // Not zeroed: only what fread wrote is read, and a grid's scanner would
    // otherwise touch a whole chunk of fresh pages for a file of a few lines.
    std::unique_ptr<char[]> buffer_;
    std::size_t size_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    std::uint64_t consumed_ = 0;
    bool eof_ = false;
};
