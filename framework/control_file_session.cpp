#include "framework/control_file_session.h"

#include "framework/modelobject.h"

ControlFileSession::ControlFileSession(modelobject& owner, const char* openingText, ErrorCode openError)
    : owner_(owner), previous_(owner.controlFile) {
    file_ = std::fopen(owner_.controlFilePath.c_str(), "rt");
    if (!file_) fail(*owner_.log, openError, openingText, owner_.controlFilePath);
    owner_.controlFile = file_;
}

ControlFileSession::ControlFileSession(modelobject& owner, KeptOpen) : owner_(owner), file_(owner.controlFile) {}

ControlFileSession::~ControlFileSession() {
    if (!file_) return;
    std::fclose(file_);
    owner_.controlFile = previous_;
}

void ControlFileSession::Close() {
    std::FILE* file = file_;
    file_ = nullptr;
    owner_.controlFile = previous_;
    if (file && std::fclose(file) != 0) fail(*owner_.log, 11, "error closing ", owner_.controlFilePath);
}

void ControlFileSession::Keep() { file_ = nullptr; }
