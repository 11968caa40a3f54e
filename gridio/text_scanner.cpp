/*
 * Hands out blank-separated items from one reusable buffer that Refill tops up from the file,
 * moving the unread tail to the front first. SkipBlanks and ItemEnd call Refill until an item lies
 * whole in the buffer; Word copies it, Number parses it, and consumed_ plus pos_ is the file
 * offset.
 */
#include "gridio/text_scanner.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace {

inline bool is_blank(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

// Chunks under 64 bytes are raised to 64.
TextScanner::TextScanner(std::FILE* file, std::size_t chunk)
    : file_(file), buffer_(new char[chunk < 64 ? 64 : chunk]), size_(chunk < 64 ? 64 : chunk) {}

bool TextScanner::Refill() {
    if (eof_) return false;
    // Keep the unread rest, move it to the front.
    if (pos_ > 0) {
        std::memmove(buffer_.get(), buffer_.get() + pos_, end_ - pos_);
        // Bytes dropped from the front are counted, so Offset stays the file position of pos_.
        consumed_ += pos_;
        end_ -= pos_;
        pos_ = 0;
    }
    // Only an item filling the whole buffer reaches here; false makes ItemEnd stop at end_.
    if (end_ == size_) return false;
    const std::size_t n = std::fread(buffer_.get() + end_, 1, size_ - end_, file_);
    if (n == 0) eof_ = true;
    end_ += n;
    return n > 0;
}

bool TextScanner::SkipBlanks() {
    for (;;) {
        while (pos_ < end_ && is_blank(buffer_[pos_])) ++pos_;
        if (pos_ < end_) return true;
        if (!Refill()) return false;
    }
}

std::size_t TextScanner::ItemEnd() {
    std::size_t e = pos_;
    for (;;) {
        while (e < end_ && !is_blank(buffer_[e])) ++e;
        if (e < end_ || eof_) return e;
        const std::size_t offset = e - pos_;
        if (!Refill()) return end_;  // an item longer than the buffer: take what it holds
        // Refill moved the item to the front, so its end is rebuilt from the offset.
        e = pos_ + offset;
    }
}

bool TextScanner::Word(std::string& word) {
    if (!SkipBlanks()) return false;
    const std::size_t e = ItemEnd();
    word.assign(buffer_.get() + pos_, e - pos_);
    pos_ = e;
    return true;
}

bool TextScanner::Number(double& value) {
    if (!SkipBlanks()) return false;
    const std::size_t e = ItemEnd();
    const char* first = buffer_.get() + pos_;
    const char* last = buffer_.get() + e;
    const auto r = std::from_chars(first, last, value);
    if (r.ec == std::errc() && r.ptr == last) {
        pos_ = e;
        return true;
    }
    // A leading '+', hexadecimal, out-of-range values or trailing letters:
    // let strtod decide, as "%lf" would.
    return ParseSlow(e, value);
}

bool TextScanner::ParseSlow(std::size_t e, double& value) {
    const std::string item(buffer_.get() + pos_, e - pos_);
    char* stop = nullptr;
    const double v = std::strtod(item.c_str(), &stop);
    // Nothing parsed leaves pos_ and the item for the next call; on "12abc" strtod takes 12, pos_
    // moves 2 bytes and "abc" is left.
    if (stop == item.c_str()) return false;
    value = v;
    pos_ += static_cast<std::size_t>(stop - item.c_str());
    return true;
}
