#include "framework/control_file_session.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/file_open.h"
#include "framework/modelobject.h"
#include "gridio/output_files.h"

namespace {

// A model opens its control file once for every section it reads, and stdio
// gives each opening a fresh buffer of a page. The files sessions open borrow
// one of these instead and give it back when a session closes them; a file
// closed elsewhere (a module that closes its kept file itself) gives it back
// once a file at its address is closed by a session. With all of them out,
// a file keeps stdio's own buffer.
constexpr std::size_t kStreamBufferCount = 8;
constexpr std::size_t kStreamBufferBytes = 4096;

// A buffer lent out holds the address of its file (0 when free).
struct StreamBuffer {
    std::atomic<std::uintptr_t> user{0};
    char bytes[kStreamBufferBytes];
};

StreamBuffer streamBuffers[kStreamBufferCount];

// Right after the opening, before any reading: setvbuf comes first or not at all.
void lend_stream_buffer(std::FILE* file) {
    const auto address = reinterpret_cast<std::uintptr_t>(file);
    for (StreamBuffer& b : streamBuffers) {
        std::uintptr_t none = 0;
        if (!b.user.compare_exchange_strong(none, address)) continue;
        if (std::setvbuf(file, b.bytes, _IOFBF, sizeof b.bytes) != 0) b.user.store(0);
        return;
    }
}

// Every buffer marked with the file's address is free once it is closed:
// an open file's buffer carries its own address, and no other open file has it.
int close_control_file(std::FILE* file) {
    const auto address = reinterpret_cast<std::uintptr_t>(file);
    const int result = std::fclose(file);
    for (StreamBuffer& b : streamBuffers) {
        std::uintptr_t expected = address;
        b.user.compare_exchange_strong(expected, 0);
    }
    return result;
}

}  // namespace

ControlFileSession::ControlFileSession(modelobject& owner, const char* openingText, ErrorCode openError,
                                       Previous previous)
    : owner_(owner), previous_(owner.controlFile) {
    if (previous == Previous::kClose) {
        if (previous_) close_control_file(previous_);
        previous_ = nullptr;
        owner_.controlFile = nullptr;
    }
    file_ = open_input_file(*owner_.log, owner_.controlFilePath, "the control file " + owner_.controlFilePath, "rt");
    if (!file_) fail(*owner_.log, openError, openingText, owner_.controlFilePath, ": ", open_failure_reason());
    lend_stream_buffer(file_);
    owner_.controlFile = file_;
}

ControlFileSession::ControlFileSession(modelobject& owner, KeptOpen) : owner_(owner), file_(owner.controlFile) {}

ControlFileSession::ControlFileSession(modelobject& owner, std::FILE* handle)
    : owner_(owner), file_(handle), previous_(owner.controlFile) {
    owner_.controlFile = file_;
}

ControlFileSession::~ControlFileSession() {
    if (!file_) return;
    close_control_file(file_);
    owner_.controlFile = previous_;
}

bool ControlFileSession::TryClose() {
    std::FILE* file = file_;
    file_ = nullptr;
    owner_.controlFile = previous_;
    return !file || close_control_file(file) == 0;
}

void ControlFileSession::Close() {
    if (!TryClose()) fail(*owner_.log, 11, "error closing ", owner_.controlFilePath);
}

void ControlFileSession::Keep() { file_ = nullptr; }

DiagnosticsLog& ControlFileSession::Log() const { return *owner_.log; }
