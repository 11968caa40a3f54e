#include "framework/control_file_session.h"

#include "framework/modelobject.h"

ControlFileSession::ControlFileSession(modelobject& owner, const char* openingText, ErrorCode openError,
                                       Previous previous)
    : owner_(owner), previous_(owner.controlFile) {
    if (previous == Previous::kClose) {
        if (previous_) std::fclose(previous_);
        previous_ = nullptr;
        owner_.controlFile = nullptr;
    }
    file_ = std::fopen(owner_.controlFilePath.c_str(), "rt");
    if (!file_) fail(*owner_.log, openError, openingText, owner_.controlFilePath);
    owner_.controlFile = file_;
}

ControlFileSession::ControlFileSession(modelobject& owner, KeptOpen) : owner_(owner), file_(owner.controlFile) {}

ControlFileSession::ControlFileSession(modelobject& owner, std::FILE* handle)
    : owner_(owner), file_(handle), previous_(owner.controlFile) {
    owner_.controlFile = file_;
}

ControlFileSession::~ControlFileSession() {
    if (!file_) return;
    std::fclose(file_);
    owner_.controlFile = previous_;
}

bool ControlFileSession::TryClose() {
    std::FILE* file = file_;
    file_ = nullptr;
    owner_.controlFile = previous_;
    return !file || std::fclose(file) == 0;
}

void ControlFileSession::Close() {
    if (!TryClose()) fail(*owner_.log, 11, "error closing ", owner_.controlFilePath);
}

void ControlFileSession::Keep() { file_ = nullptr; }

DiagnosticsLog& ControlFileSession::Log() const { return *owner_.log; }
